// Readable texts of service errors.
import { isDeveloperBuild } from '../app/pageFlags';

/** A member of a rejected value that may be an error object. */
export function errorMember(error: unknown, key: string): unknown {
  return error !== null && typeof error === 'object' ? (error as Record<string, unknown>)[key] : undefined;
}

function isServiceError(error: unknown): error is { kind: string; status?: unknown; detail?: unknown } {
  return error !== null && typeof error === 'object' && typeof (error as { kind?: unknown }).kind === 'string';
}

export function serviceErrorText(error: unknown, fallback: string): string {
  if (isServiceError(error)) {
    switch (error.kind) {
      case 'notSignedIn':
        return 'Sign in to teach this action. If this is a catalog pet, sign in and use Refresh on Pets first so Teach can install from the catalog without cloud generation.';
      case 'accountChanged':
        return 'Account changed. Refresh to load your pets.';
      case 'network':
        return 'Network error. Check your connection and try again.';
      case 'invalidResponse':
        if (error.detail === 'Admin sign-in required.' || error.detail === 'No original MP4 to key.') return error.detail;
        return `${fallback} (unexpected server response)`;
      case 'adoptedCatalogPet':
        return 'This adopted catalog pet uses saved MP4 URLs only. Refresh Pets while online, then try Teach again.';
      case 'blocked':
        return 'Update the app to load extended actions from the server.';
      case 'paymentRequired':
        return 'Complete payment on the web to generate actions.';
      case 'http':
        if (error.status === 402) return 'Complete payment on the web to generate actions.';
        if (error.status === 401) return 'Your session expired. Sign in again, then retry Teach.';
        // Only a developer build names what its developer can set.
        if (error.status === 404 && isDeveloperBuild()) {
          return `${fallback} (HTTP 404). Deploy the latest web worker or point debug builds at local web via QUILLOW_WEB_ORIGIN.`;
        }
        return `${fallback} (HTTP ${String(error.status)})`;
      default:
        break;
    }
  }
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  if (typeof error === 'string' && error) return error;
  return fallback;
}

/** A failure as text: a rejected text itself, an error object as "Error: " + its message. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return `Error: ${message}`;
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}
