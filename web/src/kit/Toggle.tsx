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
      onClick={(event) => {
        onChange(!checked);
        // A mouse toggle leaves no keyboard focus behind.
        event.currentTarget.blur();
      }}
    >
      <span className="control-panel-toggle-knob" />
    </button>
  );
}
