import { type EnvTypes } from '../../api/endpoints';

export function envType(types: EnvTypes | undefined, env: string) {
  if (!types?.found) return null;
  const has = (l: string[]) => l.some((x) => x.toLowerCase() === env.toLowerCase());
  if (has(types.principal)) return { label: 'Principal', color: 'brand' };
  if (has(types.standalone)) return { label: 'Principal (standalone)', color: 'cyan' };
  if (has(types.extra)) return { label: 'Adicional', color: 'gray' };
  return { label: 'Não publicado', color: 'orange' };
}
