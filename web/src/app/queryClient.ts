// The page's one query cache: fresh for 30,000 ms, one retry.
import { QueryClient } from '@tanstack/react-query';
import { webOrigin } from '../defaults/webOrigin';

let client: QueryClient | null = null;

export function getQueryClient(): QueryClient {
  if (!client) {
    client = new QueryClient({
      defaultOptions: {
        queries: { staleTime: 30_000, retry: 1 },
      },
    });
  }
  return client;
}

/** The query-cache key of a user's credit balance: the service's origin and the user id. */
export function creditsQueryKey(userId: string | null): readonly unknown[] {
  return ['accountCredits', webOrigin(), userId] as const;
}
