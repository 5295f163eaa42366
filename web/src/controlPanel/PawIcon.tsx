/** The paw print shown before the selected tab's label (21 by 21, in the selected-tab colour). */
export function PawIcon() {
  return (
    <svg className="control-panel-tab-icon" width="21" height="21" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <ellipse cx="6.2" cy="9.4" rx="2.1" ry="2.7" fill="currentColor" />
      <ellipse cx="10" cy="5.6" rx="2.2" ry="2.9" fill="currentColor" />
      <ellipse cx="14.6" cy="5.6" rx="2.2" ry="2.9" fill="currentColor" />
      <ellipse cx="18.3" cy="9.6" rx="2.1" ry="2.7" fill="currentColor" />
      <path
        d="M12.3 11.2c-2.6 0-5.6 3.3-5.6 5.8 0 1.7 1.2 2.6 2.7 2.6 1.2 0 1.9-.6 2.9-.6s1.7.6 2.9.6c1.5 0 2.7-.9 2.7-2.6 0-2.5-3-5.8-5.6-5.8z"
        fill="currentColor"
      />
    </svg>
  );
}
