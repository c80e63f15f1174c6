import { type ReactNode } from 'react';
import { modals } from '@mantine/modals';
import { ConfirmDialog } from './ConfirmDialog';

export interface ConfirmOptions {
  title: string;
  message: ReactNode;
  confirm: string;
  danger?: boolean;
  /** The user types this name before the confirm button unlocks (stopping a whole topology, deleting). */
  typeName?: string;
}

/** Asks before anything that stops a service or throws work away; the safe answer has the focus. */
export function confirm(opts: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (v: boolean) => {
      if (answered) return;
      answered = true;
      resolve(v);
    };
    const id = modals.open({
      title: opts.title,
      centered: true,
      onClose: () => answer(false),
      children: (
        <ConfirmDialog
          {...opts}
          onAnswer={(v) => {
            answer(v);
            modals.close(id);
          }}
        />
      ),
    });
  });
}
