import type { Choice } from './readingChoices';

export interface ChoiceSelectProps<T extends string> {
  /** Shown as the tooltip and read out as the control's name. */
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange: (value: T) => void;
}

/** A toolbar drop-down over one reading choice; it gives focus back so reader keys keep working. */
export function ChoiceSelect<T extends string>({ label, value, choices, onChange }: ChoiceSelectProps<T>) {
  return (
    <select
      className="turn-select"
      title={label}
      aria-label={label}
      value={value}
      onChange={(e) => {
        onChange(e.currentTarget.value as T);
        e.currentTarget.blur();
      }}
    >
      {choices.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );
}
