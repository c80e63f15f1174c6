import { useRef, useState, type PointerEvent as RPointerEvent, type ReactNode } from 'react';
import { ActionIcon, Group, Paper, Stack } from '@mantine/core';
import { IconArrowDown, IconArrowUp, IconGrip } from './icons';

/** Moves one element; the rest keep their order. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = list.slice();
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

/**
 * A vertical list reordered by dragging its grip (mouse, pen or touch) or with
 * the arrow buttons. `onReorder` runs once, when the item is dropped.
 */
export function SortableList<T>({
  items,
  getKey,
  render,
  onReorder,
  disabled,
  label,
}: {
  items: readonly T[];
  getKey: (item: T) => string;
  render: (item: T, index: number) => ReactNode;
  onReorder: (next: T[]) => void;
  disabled?: boolean;
  label: (item: T) => string;
}) {
  const refs = useRef<(HTMLDivElement | null)[]>([]);
  const [drag, setDrag] = useState<{ from: number; to: number; pointer: number } | null>(null);

  const order = drag ? moveItem(items, drag.from, drag.to) : items;

  function targetIndex(y: number, from: number) {
    // Compare with the midpoints of the other items in their original places.
    let to = 0;
    items.forEach((_, i) => {
      if (i === from) return;
      const el = refs.current[i];
      if (!el) return;
      const r = el.getBoundingClientRect();
      if (y > r.top + r.height / 2) to++;
    });
    return to;
  }

  function onPointerDown(e: RPointerEvent, index: number) {
    if (disabled || e.button !== 0) return;
    e.preventDefault();
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    setDrag({ from: index, to: index, pointer: e.pointerId });
  }

  function onPointerMove(e: RPointerEvent) {
    if (!drag || e.pointerId !== drag.pointer) return;
    const to = targetIndex(e.clientY, drag.from);
    if (to !== drag.to) setDrag({ ...drag, to });
  }

  function onPointerUp(e: RPointerEvent) {
    if (!drag || e.pointerId !== drag.pointer) return;
    const { from, to } = drag;
    setDrag(null);
    if (from !== to) onReorder(moveItem(items, from, to));
  }

  return (
    <Stack gap={6} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={() => setDrag(null)}>
      {order.map((item) => {
        const index = items.indexOf(item);
        const shownAt = order.indexOf(item);
        const dragging = drag !== null && index === drag.from;
        return (
          <Paper
            key={getKey(item)}
            ref={(el: HTMLDivElement | null) => {
              refs.current[index] = el;
            }}
            withBorder
            radius="md"
            px="xs"
            py={6}
            data-sortable-item={getKey(item)}
            style={{
              opacity: dragging ? 0.7 : 1,
              boxShadow: dragging ? 'var(--mantine-shadow-md)' : undefined,
              borderColor: dragging ? 'var(--mantine-color-brand-5)' : undefined,
            }}
          >
            <Group gap="xs" wrap="nowrap">
              {!disabled && (
                <ActionIcon
                  variant="subtle"
                  color="gray"
                  aria-label={`Arrastar ${label(item)}`}
                  style={{ cursor: 'grab', touchAction: 'none' }}
                  onPointerDown={(e) => onPointerDown(e, index)}
                  data-grip
                >
                  <IconGrip size={16} />
                </ActionIcon>
              )}
              <div style={{ flex: 1, minWidth: 0 }}>{render(item, index)}</div>
              {!disabled && (
                <Group gap={0} wrap="nowrap">
                  <ActionIcon
                    variant="subtle"
                    color="gray"
                    size="sm"
                    aria-label={`Mover ${label(item)} para cima`}
                    disabled={shownAt === 0}
                    onClick={() => onReorder(moveItem(items, index, index - 1))}
                  >
                    <IconArrowUp size={14} />
                  </ActionIcon>
                  <ActionIcon
                    variant="subtle"
                    color="gray"
                    size="sm"
                    aria-label={`Mover ${label(item)} para baixo`}
                    disabled={shownAt === items.length - 1}
                    onClick={() => onReorder(moveItem(items, index, index + 1))}
                  >
                    <IconArrowDown size={14} />
                  </ActionIcon>
                </Group>
              )}
            </Group>
          </Paper>
        );
      })}
    </Stack>
  );
}
