/** Choices of the server log viewer: how many of the last lines to show (0: the whole file). */
export const LOG_LINES = [50, 100, 200, 500, 1000, 0] as const;

/** Why a [setup] key cannot be written as typed, or null. */
export function keyProblem(key: string, existing: string[]): string | null {
  const k = key.trim();
  if (!k) return 'Informe a chave.';
  if (/[=\r\n]/.test(k)) return 'A chave não pode conter = nem quebra de linha.';
  if (k.startsWith('[') || k.startsWith(';')) return 'A chave não pode começar com [ nem ;.';
  // The server matches keys ignoring case: "APP_PORT" would overwrite app_port.
  if (existing.some((e) => e.toLowerCase() === k.toLowerCase())) return 'Essa chave já existe; edite-a na tabela.';
  return null;
}

/** Why a value cannot be stored for the key, or null; the server applies the same rule to kill_service_timeout. */
export function valueProblem(key: string, value: string): string | null {
  if (/[\r\n]/.test(value)) return 'O valor não pode ter quebra de linha.';
  if (key.trim().toLowerCase() === 'kill_service_timeout') {
    const v = value.trim();
    if (!/^\+?\d+$/.test(v) || Number(v) <= 0) return 'Informe um número inteiro de segundos maior que 0.';
  }
  return null;
}
