/**
 * The file name of a Content-Disposition header: `filename*` (RFC 5987) first,
 * then a quoted name with backslash escapes, then a bare token. The path a
 * name might carry is dropped; the browser would refuse it anyway.
 */
export function filenameFromDisposition(header: string | null, fallback: string): string {
  if (!header) return fallback;
  let name: string | null = null;
  const star = /filename\*\s*=\s*([^']*)'[^']*'([^;]+)/i.exec(header);
  if (star) {
    try {
      name = decodeURIComponent(star[2].trim());
    } catch {
      name = null;
    }
  }
  if (name === null) {
    const quoted = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header);
    if (quoted) name = quoted[1].replace(/\\(.)/g, '$1');
  }
  if (name === null) {
    const bare = /filename\s*=\s*([^;]+)/i.exec(header);
    if (bare) name = bare[1].trim();
  }
  name = (name ?? '').split(/[/\\]/).pop()!.trim();
  return name || fallback;
}

/** Hands a fetched file to the browser's own download, under its name. */
export function saveFile(file: { blob: Blob; name: string }) {
  const url = URL.createObjectURL(file.blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = file.name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken the data by the time the page is idle again.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
