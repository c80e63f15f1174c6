

/** Runs an edit, reporting the server's message or error. */
export type Runner = (label: string, fn: () => Promise<unknown>) => Promise<boolean>;
