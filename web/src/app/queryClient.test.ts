import { describe, expect, it } from 'vitest';
import { webOrigin } from '../defaults/webOrigin';
import { creditsQueryKey, getQueryClient } from './queryClient';

describe('the page query cache', () => {
  it('is one per page: fresh for 30,000 ms, one retry', () => {
    const client = getQueryClient();
    expect(getQueryClient()).toBe(client);
    expect(client.getDefaultOptions().queries).toMatchObject({ staleTime: 30_000, retry: 1 });
  });

  it('keys the credits by the service origin and the signed-in user', () => {
    expect(creditsQueryKey('u1')).toEqual(['accountCredits', webOrigin(), 'u1']);
  });
});
