// The control panel kit: shared components and style classes of the tabs.
import './kit.css';

export { Card } from './Card';
export { Section, type SectionProps } from './Section';
export { Field, type FieldProps } from './Field';
export { HelpPopover } from './HelpPopover';
export { Toggle, type ToggleProps } from './Toggle';
export { Segmented, type SegmentedOption, type SegmentedProps } from './Segmented';
export { Select, type SelectProps } from './Select';
export { CommittedInput, type CommittedInputProps } from './CommittedInput';
export { useScrollMemory, attachScrollMemory } from './scrollMemory';
export { cx } from './cx';
