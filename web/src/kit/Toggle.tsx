export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  title?: string;
  label?: string;
}

export function Toggle({ checked, onChange, title, label }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={title}
      className="control-panel-toggle"
      // The switch keeps the focus after a click; the ring shows only for the keyboard (:focus-visible).
      onClick={() => onChange(!checked)}
    >
      <span className="control-panel-toggle-knob" />
    </button>
  );
}
