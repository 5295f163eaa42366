// Shortcut texts: what the recorder stores from a key press, and how a stored
// accelerator is shown.

const MODIFIER_CODES = new Set([
  'MetaLeft',
  'MetaRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'CapsLock',
  'Fn',
]);

export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type RecordOutcome = { kind: 'wait' } | { kind: 'needsModifier' } | { kind: 'cancel' } | { kind: 'done'; accelerator: string };

export function recordKeyPress(press: KeyPress): RecordOutcome {
  if (press.code === 'Escape') return { kind: 'cancel' };
  if (MODIFIER_CODES.has(press.code)) return { kind: 'wait' };
  if (!press.metaKey && !press.ctrlKey && !press.altKey) return { kind: 'needsModifier' };
  const parts: string[] = [];
  if (press.metaKey) parts.push('Command');
  if (press.ctrlKey) parts.push('Control');
  if (press.altKey) parts.push('Option');
  if (press.shiftKey) parts.push('Shift');
  let key = press.code;
  if (/^Key[A-Z]$/.test(key)) key = key.slice(3);
  else if (/^Digit[0-9]$/.test(key)) key = key.slice(5);
  parts.push(key);
  return { kind: 'done', accelerator: parts.join('+') };
}

const DISPLAY: Record<string, string> = {
  CommandOrControl: 'Control',
  CmdOrCtrl: 'Control',
  Cmd: 'Command',
  Super: 'Command',
  Ctrl: 'Control',
};

export function displayAccelerator(accelerator: string, mac = false): string {
  return accelerator
    .split('+')
    .map((part) => {
      if (mac && (part === 'CommandOrControl' || part === 'CmdOrCtrl')) return 'Command';
      if (mac && part === 'Alt') return 'Option';
      return DISPLAY[part] ?? part;
    })
    .join('+');
}
