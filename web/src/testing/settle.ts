// Lets pending answers and the query cache's batched notifications (next macrotask)
// reach rendered components (tests only).
import { act } from '@testing-library/react';
import { flushPromises } from './fakeIpc';

export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i += 1) {
    await act(async () => {
      await flushPromises(10);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}
