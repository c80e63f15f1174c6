import { useState } from 'react';
import { notifications } from '@mantine/notifications';
import { ApiError } from '../../api';

export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** The application's own sentence; the server's text, when there is one, as a detail under it. */
export const notifyOk = (sentence: string, serverText?: string) =>
  notifications.show(
    serverText && serverText !== sentence
      ? { title: sentence, message: `Servidor: ${serverText}`, color: 'teal', autoClose: 5000 }
      : { message: sentence, color: 'teal', autoClose: 5000 },
  );

export const notifyError = (e: unknown, title = 'Falha na operação') =>
  notifications.show({ message: errorText(e), title, color: 'red', autoClose: 10_000 });

/** Busy flag and error text around a form's submit; a failure stays on the form. */
export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function submit(fn: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, setError, submit };
}

export const formatBytes = (n: number | undefined | null) => {
  if (n == null || !Number.isFinite(n)) return '—';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toLocaleString('pt-BR', { maximumFractionDigits: i ? 1 : 0 })} ${units[i]}`;
};
