import { getConfig, replaceConfig } from '../../api/endpoints';

export const TYPES = [
  { value: 'production', label: 'Produção' },
  { value: 'homologation', label: 'Homologação' },
  { value: 'development', label: 'Desenvolvimento' },
  { value: 'test', label: 'Teste' },
];

export const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** Replaces the whole record from a fresh copy, so fields edited elsewhere survive. */
export async function saveRecord(id: string, patch: Record<string, unknown>) {
  const current = await getConfig(id);
  const body: Record<string, unknown> = { ...current, ...patch };
  delete body.git_has_token;
  return replaceConfig(id, body);
}
