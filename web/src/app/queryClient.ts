// The page's one query cache: fresh for 30,000 ms, one retry.
import { QueryClient } from '@tanstack/react-query';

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

/** The query-cache key of the signed-in user's credit balance. */
export function creditsQueryKey(userId: string): readonly unknown[] {
  return ['account-credits', userId] as const;
}
