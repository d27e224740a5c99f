import * as DM from "@radix-ui/react-dropdown-menu";
import { useState, type ReactNode } from "react";
import { useHideHints } from "./hints";

export interface MenuItem {
  label: string;
  onSelect(): void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
  // The menu stays open when the item is chosen (the item shows progress itself).
  keepOpen?: boolean;
}

export interface MenuProps {
  trigger: ReactNode;
  items: MenuItem[];
  label?: ReactNode;
  align?: "start" | "end";
  // Set both to control when the menu opens and closes.
  open?: boolean;
  onOpenChange?(open: boolean): void;
}

// A menu opened from its trigger; the trigger must be one focusable element.
export function Menu({ trigger, items, label, align = "end", open: controlled, onOpenChange }: MenuProps) {
  const [own, setOwn] = useState(false);
  const open = controlled ?? own;
  useHideHints(open && items.length > 0);
  if (items.length === 0) return null;
  const change = (o: boolean) => {
    setOwn(o);
    onOpenChange?.(o);
  };
  return (
    <DM.Root modal={false} open={open} onOpenChange={change}>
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
              onSelect={(e) => {
                if (it.keepOpen) e.preventDefault();
                it.onSelect();
              }}
            >
              {it.label}
            </DM.Item>
          ))}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}
