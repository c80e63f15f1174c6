import { EmptyState } from '../components/ui';

export default function Page() {
  return <EmptyState title="Em construção" />;
}
