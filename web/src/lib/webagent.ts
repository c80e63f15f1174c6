/** What the server will do with each web agent installer, shown before sending. */

/** The [WEBAGENT] key a file name is taken for, or null (the file is still copied). */
export function webAgentKeyFor(fileName: string): string | null {
  const n = fileName.toLowerCase();
  if (n.includes('darwin') || n.includes('universal') || n.endsWith('.dmg')) return 'Darwin_universal';
  if (n.endsWith('.deb')) return 'Linux_x64_deb';
  if (n.endsWith('.rpm')) return 'Linux_x64_rpm';
  if (n.includes('windows') && (n.includes('x64') || n.includes('x86_64') || n.includes('amd64'))) return 'Windows_x64';
  if (n.includes('windows') && n.includes('x86')) return 'Windows_x86';
  return null;
}

/** The first d.d.d in the names, in order: the VERSION the update will write. */
export function webAgentVersion(names: string[]): string | null {
  for (const n of names) {
    const m = /\d+\.\d+\.\d+/.exec(n);
    if (m) return m[0];
  }
  return null;
}

export const isArchiveName = (name: string) => /\.(zip|tar\.gz|tgz)$/i.test(name);
