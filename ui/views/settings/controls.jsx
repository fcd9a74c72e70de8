// The settings view's rows and fields: a labelled row, a switch and a picker.

export function Row({ label, htmlFor, stack, children }) {
  return (
    <div class={stack ? "setting-row setting-row-stack" : "setting-row"}>
      <label for={htmlFor}>{label}</label>
      {children}
    </div>
  );
}

export function Toggle({ id, checked, onToggle }) {
  return (
    <input
      id={id}
      type="checkbox"
      class="setting-toggle"
      checked={!!checked}
      onChange={(e) => onToggle?.(e.currentTarget.checked)}
    />
  );
}

export function Select({ id, value, options, onPick }) {
  return (
    <select id={id} class="setting-select" value={value} onChange={(e) => onPick?.(e.currentTarget.value)}>
      {options.map((o) => (
        <option key={o.value} value={o.value} selected={String(o.value) === String(value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// A row holding one picker, labelled for it.
export function SelectRow({ label, ...select }) {
  return (
    <Row label={label} htmlFor={select.id}>
      <Select {...select} />
    </Row>
  );
}

// A row holding one switch, labelled for it.
export function ToggleRow({ label, ...toggle }) {
  return (
    <Row label={label} htmlFor={toggle.id}>
      <Toggle {...toggle} />
    </Row>
  );
}

// For fields that take names and keys, not prose.
export const noTextHelp = { autocomplete: "off", autocorrect: "off", autocapitalize: "off", spellcheck: false };
