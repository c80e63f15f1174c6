/** Answer of POST /oauth and POST /refresh-token. */
export interface TokenAnswer {
  access_token: string;
  refresh_token: string;
  /** Expiry of the access token, Unix seconds. */
  expires_on: number;
  tenant_code: string;
  tenant_name: string;
}

export interface VersionInfo {
  version: string;
  build: string;
}

/** A topology record of the server's configuration; unknown keys are kept. */
export interface Topology {
  id: string;
  name?: string;
  services?: unknown;
  environments?: unknown;
  path_to_ini?: unknown;
  [key: string]: unknown;
}
