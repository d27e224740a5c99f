import * as DM from "@radix-ui/react-dropdown-menu";
import { useState, type ReactNode } from "react";
import { useHideHints } from "./hints";

export interface MenuItem {
  label: string;
  onSelect(): void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
}

export interface MenuProps {
  trigger: ReactNode;
  items: MenuItem[];
  label?: ReactNode;
  align?: "start" | "end";
}

// A menu opened from its trigger; the trigger must be one focusable element.
export function Menu({ trigger, items, label, align = "end" }: MenuProps) {
  const [open, setOpen] = useState(false);
  useHideHints(open && items.length > 0);
  if (items.length === 0) return null;
  return (
    <DM.Root modal={false} onOpenChange={setOpen}>
      <DM.Trigger asChild>{trigger}</DM.Trigger>
      <DM.Portal>
        <DM.Content className="menu" align={align} sideOffset={4} collisionPadding={8}>
          {label && <DM.Label className="menu-label">{label}</DM.Label>}
          {items.map((it) => (
            <DM.Item
              key={it.label}
              className={it.danger ? "menu-item menu-item-danger" : "menu-item"}
              disabled={it.disabled}
              title={it.title}
              onSelect={it.onSelect}
            >
              {it.label}
            </DM.Item>
          ))}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}
