// Form rules checked as the user types; each returns the Portuguese sentence to show.

export interface PasswordRule {
  text: string;
  met: boolean;
}

export const PASSWORD_MIN = 8;

export function passwordRules(pw: string): PasswordRule[] {
  return [
    { text: `Pelo menos ${PASSWORD_MIN} caracteres`, met: [...pw].length >= PASSWORD_MIN },
    { text: 'Uma letra', met: /\p{L}/u.test(pw) },
    { text: 'Um número', met: /\p{Nd}/u.test(pw) },
  ];
}

export const passwordOk = (pw: string) => passwordRules(pw).every((r) => r.met);

/** null when empty (the field is optional) or shaped like name@domain.tld. */
export function emailProblem(email: string): string | null {
  const e = email.trim();
  if (!e) return null;
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(e) ? null : 'Use o formato nome@empresa.com.br';
}

/** Environment names become INI section names and folder names: letters, digits and "_". */
export function environmentNameProblem(name: string): string | null {
  const n = name.trim();
  if (!n) return 'Informe o nome';
  if (!/^[A-Za-z0-9_]+$/.test(n)) return 'Use só letras sem acento, números e _';
  return null;
}
