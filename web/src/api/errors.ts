export class ApiError extends Error {
  /** HTTP status; 0 when the server could not be reached. */
  readonly status: number;
  /** Set when the failure ended the session (the user must sign in again). */
  readonly sessionExpired: boolean;

  constructor(status: number, message: string, sessionExpired = false) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.sessionExpired = sessionExpired;
  }
}

export const NETWORK_ERROR = 'Não foi possível conectar ao servidor.';
export const SESSION_EXPIRED = 'Sua sessão expirou. Entre novamente.';

/**
 * Message of a failed answer: handlers write {"error": ...}, the token check
 * writes {"message": ...}, the static server answers plain text.
 */
export function messageFromBody(body: unknown, status: number): string {
  if (body && typeof body === 'object') {
    const o = body as Record<string, unknown>;
    for (const key of ['error', 'message']) {
      const v = o[key];
      if (typeof v === 'string' && v.trim()) return v;
    }
  }
  if (typeof body === 'string' && body.trim()) return body.trim();
  return `Erro HTTP ${status}`;
}

export async function errorFromResponse(res: Response, sessionExpired = false): Promise<ApiError> {
  let body: unknown = null;
  try {
    const text = await res.text();
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = text;
    }
  } catch {
    body = null;
  }
  return new ApiError(res.status, messageFromBody(body, res.status), sessionExpired);
}
