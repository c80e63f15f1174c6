import { Select, type SelectProps } from '@mantine/core';
import { strings } from '../../api';
import { useTopologies } from '../../hooks';

/** A select over the environments a topology lists. */
export default function EnvironmentSelect({
  tenant,
  value,
  onChange,
  ...rest
}: { tenant: string | null; value: string | null; onChange: (env: string | null) => void } & Omit<
  SelectProps,
  'data' | 'value' | 'onChange'
>) {
  const q = useTopologies();
  const topo = (q.data ?? []).find((t) => t.id === tenant);
  const envs = strings(topo?.environments);
  return (
    <Select
      label="Ambiente"
      placeholder={tenant ? 'Escolha o ambiente' : 'Escolha antes a topologia'}
      data={envs}
      value={value}
      onChange={onChange}
      disabled={!tenant}
      searchable
      nothingFoundMessage="Nenhum ambiente"
      allowDeselect={false}
      {...rest}
    />
  );
}
