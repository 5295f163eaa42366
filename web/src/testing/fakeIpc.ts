// A recording stand-in for the shell's page bridge (window.__QUILLOW_IPC__), for tests.
import type { QuillowIpc } from '../native/client';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeIpc extends QuillowIpc {
  /** Calls of the program's own commands. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** Calls of the shell's own operations ("plugin:..."), which answer null unless a handler is given. */
  shellCalls: { command: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  /** Delivers an event to every registered listener of that name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** When set, listen() waits for this promise before registering. */
  holdRegistration: Promise<void> | null;
  commandsCalled(): string[];
}

/**
 * Installs the fake. A handler's return value resolves the call; a thrown value (or a
 * returned rejected promise) rejects it with that value unchanged. A command without a
 * handler rejects with "Command <name> not found", as the native router does.
 */
export function installFakeIpc(handlers: Record<string, Handler> = {}, label = 'control-panel'): FakeIpc {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeIpc = {
    label,
    calls: [],
    shellCalls: [],
    handlers,
    holdRegistration: null,
    invoke(command, args) {
      const record = { command, args: (args ?? {}) as Record<string, unknown> };
      const handler = fake.handlers[command];
      if (command.startsWith('plugin:')) {
        fake.shellCalls.push(record);
        if (!handler) return Promise.resolve(null);
      } else {
        fake.calls.push(record);
      }
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(record.args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    async listen(event, handler) {
      if (fake.holdRegistration) await fake.holdRegistration;
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const wrapped = (payload: unknown) => handler(payload);
      set.add(wrapped);
      return () => {
        set!.delete(wrapped);
      };
    },
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    commandsCalled() {
      return fake.calls.map((call) => call.command);
    },
  };
  window.__QUILLOW_IPC__ = fake;
  return fake;
}

/** Lets pending promise callbacks run. */
export async function flushPromises(times = 5): Promise<void> {
  for (let i = 0; i < times; i += 1) await Promise.resolve();
}

/** A promise with its resolve and reject exposed. */
export function deferred<T = void>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (error: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
