// Server progress texts are terse and name topologies by identifier; people
// read them with the topology's name and in whole phrases.

const PHRASES: [RegExp, string][] = [
  [/^Início ativação modo exclusivo/i, 'Ativando o modo exclusivo'],
  [/^Final ativação modo exclusivo/i, 'Modo exclusivo ativado'],
  [/^Início desativação modo exclusivo/i, 'Desativando o modo exclusivo'],
  [/^Final desativação modo exclusivo/i, 'Modo exclusivo desativado'],
  [/^Serviço Iniciado (.+)$/i, 'Serviço $1 iniciado'],
  [/^Serviço Parado (.+)$/i, 'Serviço $1 parado'],
];

/** The topology identifier a text names ("… Topologia 3"), or null. */
export function topologyIdIn(text: string): string | null {
  const m = /Topologia (\S+?)\.?$/.exec(text.trim());
  return m ? m[1] : null;
}

/** A progress or alert text as shown to people: natural phrase, topology by name. */
export function readableAlert(text: string, nameOf: (id: string) => string | undefined): string {
  let out = text.trim();
  const id = topologyIdIn(out);
  const head = id === null ? out : out.slice(0, out.lastIndexOf('Topologia')).replace(/[.\s]+$/, '');
  let phrase = head;
  for (const [re, to] of PHRASES) {
    if (re.test(head)) {
      phrase = head.replace(re, to);
      break;
    }
  }
  if (id === null) return phrase;
  out = `${phrase} · ${nameOf(id) ?? `topologia ${id}`}`;
  return out;
}
