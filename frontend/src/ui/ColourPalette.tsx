import { isPicked, PALETTE } from "./palette";

export interface ColourPaletteProps {
  label: string;
  value: string;
  onChange(colour: string): void;
}

export function ColourPalette({ label, value, onChange }: ColourPaletteProps) {
  return (
    <fieldset className="field palette">
      <legend className="field-label">{label}</legend>
      {PALETTE.map(({ row, colours }) => (
        <div key={row} className="palette-row" role="radiogroup" aria-label={row}>
          {colours.map((c) => {
            const picked = isPicked(c, value);
            return (
              <button
                key={c}
                type="button"
                role="radio"
                aria-checked={picked}
                aria-label={c}
                title={c}
                className={picked ? "swatch swatch-picked" : "swatch"}
                style={{ background: c }}
                onClick={() => onChange(c)}
              />
            );
          })}
        </div>
      ))}
    </fieldset>
  );
}
