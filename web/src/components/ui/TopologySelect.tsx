import { Select, type SelectProps } from '@mantine/core';
import { useTopologies } from '../../hooks';
import { errorText } from './feedback';

/** A select over the configured topologies. */
export function TopologySelect({
  value,
  onChange,
  ...rest
}: { value: string | null; onChange: (id: string | null) => void } & Omit<SelectProps, 'data' | 'value' | 'onChange'>) {
  const q = useTopologies();
  const data = (q.data ?? [])
    .filter((t) => typeof t.id === 'string' && t.id)
    .map((t) => ({ value: t.id, label: typeof t.name === 'string' && t.name ? `${t.name} (${t.id})` : t.id }));
  return (
    <Select
      label="Topologia"
      placeholder={q.isPending ? 'Carregando…' : 'Escolha a topologia'}
      data={data}
      value={value}
      onChange={onChange}
      searchable
      nothingFoundMessage="Nenhuma topologia"
      allowDeselect={false}
      error={q.isError ? errorText(q.error) : undefined}
      {...rest}
    />
  );
}
