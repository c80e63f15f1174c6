import { useState } from 'react';
import { tenantLogoUrl } from '../api/endpoints';
import logo from '../assets/logo.svg';

export function TenantLogo() {
  // The logo is optional: the server answers 404 when none is configured.
  const [state, setState] = useState<'loading' | 'ok' | 'missing'>('loading');
  if (state === 'missing') return <img src={logo} width={56} height={56} alt="Brimvale" />;
  return (
    <img
      className="bv-tenant-logo"
      src={tenantLogoUrl()}
      alt="Logotipo da empresa"
      style={state === 'loading' ? { visibility: 'hidden', height: 56 } : undefined}
      onLoad={() => setState('ok')}
      onError={() => setState('missing')}
    />
  );
}
