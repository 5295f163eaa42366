// The three icons of the update buttons: spinning while busy, retry, update.
export function UpdateIcon({ kind }: { kind: 'busy' | 'retry' | 'update' }) {
  if (kind === 'busy') {
    return (
      <svg className="update-icon is-spinning" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <path d="M8 2a6 6 0 1 1-6 6" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
    );
  }
  if (kind === 'retry') {
    return (
      <svg className="update-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2v3h-3" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  }
  return (
    <svg className="update-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M8 2v9M4 7l4 4 4-4M3 14h10" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
