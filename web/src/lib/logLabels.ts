// The action log stores English values (the API and older rows rely on
// them); the table shows them in Portuguese and keeps the stored text at hand.

const ACTIONS: Record<string, string> = {
  'Start Service': 'Iniciar serviço',
  'Stop Service': 'Parar serviço',
  'Restart Service': 'Reiniciar serviço',
  'Start All Services': 'Iniciar todos os serviços',
  'Stop All Services': 'Parar todos os serviços',
  'Restart All Services': 'Reiniciar todos os serviços',
  'Set exclusive mode on': 'Ativar modo exclusivo',
  'Set exclusive mode off': 'Desativar modo exclusivo',
  'Edit INI': 'Editar INI',
  UPDDISTR: 'Atualizar dicionário (UPDDISTR)',
  'Reorder Topologies': 'Reordenar topologias',
  'Update AD Settings': 'Alterar integração com diretório',
  'Update Compiler Settings': 'Alterar compilador',
  'Update Git Token': 'Alterar token do Git',
  'Update Section': 'Alterar seção do INI',
  'Remove Section': 'Remover seção do INI',
  'Remove Key': 'Remover chave do INI',
  'Add Environment': 'Criar ambiente',
  'Remove Environment': 'Remover ambiente',
  'Add Service': 'Adicionar serviço',
  'Delete Service': 'Remover serviço',
  'Add Service to Always On': 'Adicionar aos sempre ativos',
  'Remove Service from Always On': 'Retirar dos sempre ativos',
  'Add Service to Exclusive Mode Services': 'Adicionar ao modo exclusivo',
  'Remove Service from Exclusive Mode Services': 'Retirar do modo exclusivo',
  'Add Service to Refresh Schedule': 'Adicionar à agenda de reinício',
  'Remove Service from Refresh Schedule': 'Retirar da agenda de reinício',
  'Add Shared Folder': 'Adicionar pasta compartilhada',
  'Update Shared Folder': 'Alterar pasta compartilhada',
  'Remove Shared Folder': 'Remover pasta compartilhada',
  'Add File Entry to Path to Files': 'Adicionar arquivo disponível',
  'Update File Entry in Path to Files': 'Alterar arquivo disponível',
  'Remove File Entry from Path to Files': 'Remover arquivo disponível',
};

// Stored values that carry a name after a fixed start.
const PREFIXES: [string, string][] = [
  ['New Topology: ', 'Nova topologia: '],
  ['Update Topology: ', 'Alterar topologia: '],
  ['Delete Topology: ', 'Excluir topologia: '],
  ['Add Path to Path to INI', 'Adicionar arquivo INI'],
  ['Remove Path from Path to INI: ', 'Remover arquivo INI: '],
  ['Set environment status to ', 'Situação do ambiente: '],
  ['Set environment type ', 'Tipo do ambiente '],
  ['Update environment comment for ', 'Comentário do ambiente '],
  ['Replace ini key ', 'Alterar chave INI '],
];

const SERVICES: Record<string, string> = {
  'INI Edit': 'Edição de INI',
  'Exclusive Mode': 'Modo exclusivo',
  'Configuration Management': 'Cadastro de topologias',
  'Restart All': 'Todos os serviços',
  All: 'Todos',
};

export function actionLabel(stored: string | null | undefined): string {
  const s = stored ?? '';
  // Configuration changes are stored as "Operation: <what>".
  if (s.startsWith('Operation: ')) return actionLabel(s.slice('Operation: '.length));
  if (ACTIONS[s]) return ACTIONS[s];
  for (const [from, to] of PREFIXES) if (s.startsWith(from)) return to + s.slice(from.length);
  return s;
}

export const serviceLabel = (stored: string | null | undefined) => SERVICES[stored ?? ''] ?? stored ?? '';

/** A topology as people know it: its name when the row holds its identifier; "All" as "Todas". */
export function topologyLabel(stored: string | null | undefined, names: ReadonlyMap<string, string>): string {
  const s = stored ?? '';
  if (s === 'All') return 'Todas';
  return names.get(s) ?? s;
}
