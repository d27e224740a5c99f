import * as DM from "@radix-ui/react-dropdown-menu";
import { useState, type ReactNode } from "react";
import { useHideHints } from "./hints";
import { plainName } from "./Name";

export interface MenuItem {
  label: string;
  onSelect(): void;
  danger?: boolean;
  disabled?: boolean;
  title?: string;
  // The entry answers inside the open menu (a check's message) instead of closing it.
  keepOpen?: boolean;
  testId?: string;
  // Drawn before the label, which stays the entry's plain name.
  icon?: ReactNode;
}

export interface MenuProps {
  trigger: ReactNode;
  items: MenuItem[];
  label?: ReactNode;
  align?: "start" | "end";
  // Given by an owner that closes the menu itself.
  open?: boolean;
  onOpenChange?(open: boolean): void;
}

// A menu opened from its trigger; the trigger must be one focusable element.
export function Menu({ trigger, items, label, align = "end", open: given, onOpenChange }: MenuProps) {
  const [own, setOwn] = useState(false);
  const open = given ?? own;
  useHideHints(open && items.length > 0);
  if (items.length === 0) return null;
  const changed = (o: boolean) => {
    setOwn(o);
    onOpenChange?.(o);
  };
  return (
    <DM.Root modal={false} open={open} onOpenChange={changed}>
      <DM.Trigger asChild>{trigger}</DM.Trigger>
      <DM.Portal>
        <DM.Content className="menu" align={align} sideOffset={4} collisionPadding={8}>
          {label && <DM.Label className="menu-label">{label}</DM.Label>}
          {items.map((it) => (
            <DM.Item
              key={it.label}
              className={it.danger ? "menu-item menu-item-danger" : "menu-item"}
              disabled={it.disabled}
              title={it.title === undefined ? undefined : plainName(it.title)}
              data-testid={it.testId}
              onSelect={(e) => {
                if (it.keepOpen) e.preventDefault();
                it.onSelect();
              }}
            >
              {it.icon ? (
                <>
                  {it.icon} {plainName(it.label)}
                </>
              ) : (
                plainName(it.label)
              )}
            </DM.Item>
          ))}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}
