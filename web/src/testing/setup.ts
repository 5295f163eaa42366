// Vitest set-up: every test starts with empty storage and no shell bridge.
import { afterEach, beforeEach } from 'vitest';

beforeEach(() => {
  window.localStorage.clear();
  delete window.__QUILLOW_IPC__;
  window.location.hash = '';
});

afterEach(() => {
  delete window.__QUILLOW_IPC__;
});
