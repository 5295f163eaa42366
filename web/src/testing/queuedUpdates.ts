// How many state updates React still holds in the hook queues of a rendered
// tree (tests only). An update that changed nothing stays queued until its
// component renders again: a component that never does keeps every one.

interface HookQueue {
  pending: { next: unknown } | null;
}
interface Fiber {
  stateNode: unknown;
  child: Fiber | null;
  sibling: Fiber | null;
  memoizedState: unknown;
}

function queuedIn(fiber: Fiber): number {
  let count = 0;
  // Function components keep their hooks as a list; a state hook has a queue.
  for (let hook = fiber.memoizedState as { queue?: HookQueue; next?: unknown } | null; hook && typeof hook === 'object'; ) {
    const last = hook.queue?.pending;
    if (last) {
      let update = last.next;
      count += 1;
      while (update !== last && update) {
        count += 1;
        update = (update as { next: unknown }).next;
      }
    }
    hook = (hook.next ?? null) as typeof hook;
  }
  return count;
}

export function queuedHookUpdates(container: Element): number {
  const key = Object.keys(container).find((name) => name.startsWith('__reactContainer$'));
  if (!key) throw new Error('no React root in this container');
  let total = 0;
  // The container names the root's first fiber; the root knows the one now shown.
  const first = (container as unknown as Record<string, Fiber>)[key];
  const stack: Fiber[] = [(first.stateNode as { current: Fiber }).current];
  while (stack.length > 0) {
    const fiber = stack.pop() as Fiber;
    total += queuedIn(fiber);
    if (fiber.child) stack.push(fiber.child);
    if (fiber.sibling) stack.push(fiber.sibling);
  }
  return total;
}
