#!/usr/bin/env bash
# Creates the demo installation once: settings, four topologies (two for the
# audit: one clean, one with planted faults), appserver INI
# files and numbered repository folders. Usage: make-demo.sh <dir> [port]
set -euo pipefail
DEMO=$(realpath -m "$1")
PORT=${2:-5000}
if [[ -f $DEMO/config.json ]]; then exit 0; fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# The compilers run the C++ stand-in application server (target appserver_standin).
COMPILER_STANDIN=${BV_STANDIN:-$ROOT/build/standin/appsrvlinux}
if [[ ! -x $COMPILER_STANDIN ]]; then
  echo "stand-in application server not found at $COMPILER_STANDIN" >&2
  echo "(cmake --build build --target appserver_standin, or set BV_STANDIN)" >&2
  exit 1
fi
mkdir -p "$DEMO"
P=$DEMO/protheus

cat > "$DEMO/brimvale.ini" <<INI
; Brimvale settings for the demo installation
[setup]
app_port = $PORT
tenant_code = DEMO01
tenant_name = Metalúrgica Exemplo Ltda
log_level = INFO
kill_service_timeout = 20
restart_manual_services = 1
respect_services_order = 0
apply_timeout = 120
tenant_logo = $DEMO/logo.svg
INI

cat > "$DEMO/logo.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48" viewBox="0 0 160 48"><rect width="160" height="48" rx="8" fill="#0b5394"/><text x="80" y="31" font-family="sans-serif" font-size="18" fill="#fff" text-anchor="middle">Metalúrgica</text></svg>
SVG

# name env sourcefolder
write_ini() {
  local file=$1 role=$2 port=$3; shift 3
  mkdir -p "$(dirname "$file")"
  {
    echo "; TOTVS Application Server - $role"
    echo "; Gerado para a instalação de demonstração"
    echo "[General]"
    echo "MaxStringSize=10"
    echo "ConsoleLog=1"
    echo "ConsoleFile=$(dirname "$file")/console.log"
    echo
    for pair in "$@"; do
      local env=${pair%%:*} src=${pair#*:}
      echo "[$env]"
      echo "SourcePath=$src"
      echo "RootPath=$P/protheus_data"
      echo "StartPath=/system/"
      echo "RpoDb=top"
      echo "RpoLanguage=Portuguese"
      echo "RpoVersion=120"
      echo "RPOCustom=$src/custom.rpo"
      echo "DBAlias=protheus"
      echo "; ambiente usado pela equipe fiscal"
      echo "TopMemoMega=1"
      echo
    done
    echo "[DBAccess]"
    echo "DataBase=POSTGRES"
    echo "Server=localhost"
    echo "Port=7890"
    echo
    echo "[Drivers]"
    echo "Active=TCP"
    echo
    echo "[TCP]"
    echo "TYPE=TCPIP"
    echo "Port=$port"
    echo
    echo "[Service]"
    echo "Name=totvs_$role"
    echo "DisplayName=TOTVS $role"
  } > "$file"
}

# Repository of the stand-in: one object a line, name|date-time|status|type|hash.
OBJECTS=(MATA010.PRW MATA020.PRW MATA410.PRW FINA050.PRW FINA070.PRW MATR110.PRW CTBA102.PRW)
make_rpo() {  # folder with numbered repositories 0001..000n, each a day newer
  local base=$1 n=$2 i o d
  for i in $(seq 1 "$n"); do
    d=$(printf '%04d' "$i")
    mkdir -p "$base/$d"
    {
      echo '#BVRPO 1'
      for o in "${OBJECTS[@]}"; do
        printf '%s|2024-0%d-1%d 08:00:00|OK|DEFAULT|%s\n' "$o" "$i" "$i" "$(printf '%s%s' "$o" "$i" | md5sum | cut -c1-16)"
      done
      printf 'U_FATURA.TLPP|2024-0%d-1%d 09:30:00|OK|USER|%016d\n' "$i" "$i" "$i"
    } > "$base/$d/tttm120.rpo"
    head -c 1024 /dev/urandom > "$base/$d/custom.rpo"
    # Folder times a day apart, so the history tells them apart.
    touch -d "$((n - i + 1)) days ago" "$base/$d"
  done
}

make_rpo "$P/prod/apo/producao" 3
make_rpo "$P/prod/apo/fiscal" 2
make_rpo "$P/prod/apo/compilador" 1
make_rpo "$P/hml/apo/homolog" 2
make_rpo "$P/hml/apo/teste" 1
make_rpo "$P/hml/apo/compilador" 1
# Comparing repositories: FISCAL's current one is PRODUCAO's with one object
# fewer, one more and one newer, so the comparison of the two shows each kind.
differ_rpo() {  # from to
  sed -e '/^MATR110.PRW|/d' -e 's/^FINA050.PRW|[^|]*|/FINA050.PRW|2025-01-20 10:00:00|/' "$1/tttm120.rpo" > "$2/tttm120.rpo"
  printf 'FISA001.PRW|2025-02-03 14:30:00|OK|DEFAULT|9a8b7c6d5e4f3a2b\n' >> "$2/tttm120.rpo"
}
differ_rpo "$P/prod/apo/producao/0003" "$P/prod/apo/fiscal/0002"
# An environment still in an unnumbered folder, for versioning.
mkdir -p "$P/hml/apo/treinamento"
cp "$P/hml/apo/teste/0001/tttm120.rpo" "$P/hml/apo/teste/0001/custom.rpo" "$P/hml/apo/treinamento/"
mkdir -p "$P/protheus_data/system" "$P/protheus_data/systemload"

write_ini "$P/prod/bin/appserver_master/appserver.ini" prod_master 1234 \
  "PRODUCAO:$P/prod/apo/producao/0003" "FISCAL:$P/prod/apo/fiscal/0002"
write_ini "$P/prod/bin/appserver_slave1/appserver.ini" prod_slave1 1235 \
  "PRODUCAO:$P/prod/apo/producao/0003" "FISCAL:$P/prod/apo/fiscal/0002"
write_ini "$P/prod/bin/appserver_compiler/appserver.ini" prod_compiler 1299 \
  "PRODUCAO:$P/prod/apo/compilador/0001"
write_ini "$P/hml/bin/appserver/appserver.ini" hml 2234 \
  "HOMOLOG:$P/hml/apo/homolog/0002" "TESTE:$P/hml/apo/teste/0001" "TREINAMENTO:$P/hml/apo/treinamento"
write_ini "$P/hml/bin/appserver_compiler/appserver.ini" hml_compiler 2299 \
  "HOMOLOG:$P/hml/apo/compilador/0001"

# Sample patches for the stand-in compiler (#BVPTM: name|date-time|type|hash).
mkdir -p "$DEMO/samples"
cat > "$DEMO/samples/atualizacao_fiscal.ptm" <<'PTM'
#BVPTM 1
FINA050.PRW|2025-01-20 10:00:00|DEFAULT|a1f3c9e2d4b50617
FINA070.PRW|2025-01-20 10:00:00|DEFAULT|b2e4d0f3c5a61728
MATA461.PRW|2025-01-20 10:00:00|DEFAULT|c3f5e1a4d6b72839
PTM
cat > "$DEMO/samples/correcao_estoque.ptm" <<'PTM'
#BVPTM 1
MATA010.PRW|2025-02-03 14:30:00|DEFAULT|d4a6f2b5e7c8394a
MATA020.PRW|2025-02-03 14:30:00|DEFAULT|e5b7a3c6f8d94a5b
PTM
cat > "$DEMO/samples/customizacao_faturamento.upd" <<'PTM'
#BVPTM 1
U_FATURA.TLPP|2025-02-10 09:00:00|USER|f6c8b4d7a9e05b6c
U_BOLETO.TLPP|2025-02-10 09:00:00|USER|a7d9c5e8b0f16c7d
PTM
# Rejected by the compiler: shows how a failed application is reported.
cat > "$DEMO/samples/patch_com_erro.ptm" <<'PTM'
#BVPTM 1
MATA410.PRW|2025-03-01 08:00:00|DEFAULT|0000000000000000
BV-FAIL:console
PTM

# ---- Web agent and dictionary updates ----------------------------------------
# Homologação names its installers in [WEBAGENT]; both production servers
# share one JSON file through [WEBAPP] agentJsonUpdate.
mkdir -p "$P/web/agent" "$P/web/webagent"
printf 'WebAgent 1.2.10 (stand-in installer)\n' > "$P/web/agent/WebAgent_1.2.10_windows_x64.exe"
cat >> "$P/hml/bin/appserver/appserver.ini" <<INI

[WEBAGENT]
VERSION=1.2.10
Windows_x64=$P/web/agent/WebAgent_1.2.10_windows_x64.exe
INI
for srv in appserver_master appserver_slave1; do
  printf '\n[WEBAPP]\nagentJsonUpdate=%s\n' "$P/web/webagent/webagent.json" >> "$P/prod/bin/$srv/appserver.ini"
done
printf '{\n  "version": "1.2.10"\n}\n' > "$P/web/webagent/webagent.json"
# Installers to upload: plain files and a tar.gz of the Linux packages under one top folder.
W=$DEMO/samples/webagent
mkdir -p "$W/pacote/WebAgent_1.2.33_linux"
for f in WebAgent_1.2.33_windows_x64.exe WebAgent_1.2.33_windows_x86.exe WebAgent_1.2.33_universal.dmg; do
  printf 'stand-in installer %s\n' "$f" > "$W/$f"
done
for f in webagent_1.2.33_amd64.deb webagent_1.2.33_x86_64.rpm; do
  printf 'stand-in installer %s\n' "$f" > "$W/pacote/WebAgent_1.2.33_linux/$f"
done
tar -czf "$W/webagent_1.2.33_linux.tar.gz" -C "$W/pacote" WebAgent_1.2.33_linux
rm -rf "$W/pacote"
# Dictionary files for UPDDISTR (run by the stand-in compiler); the second set fails with a THREAD ERROR.
mkdir -p "$DEMO/samples/dicionario" "$DEMO/samples/dicionario_com_erro"
printf 'SX2|SA1|Clientes\nSX3|SA1|A1_COD|C|6\nSX3|SA1|A1_NOME|C|40\n' > "$DEMO/samples/dicionario/sdfbra.txt"
printf 'SXS|01|Parametros de localizacao\n' > "$DEMO/samples/dicionario/sxsbra.sdf"
printf 'SX2|SA1|Clientes\nBV-FAIL:upddistr\n' > "$DEMO/samples/dicionario_com_erro/sdfbra.txt"
printf 'Arquivos de dicionário (sdfbra.txt) para a atualização via UPDDISTR.\n' > "$P/protheus_data/systemload/LEIAME.txt"

# Services: init scripts (mounted over /etc/init.d by scripts/with-services.sh)
# that run the stand-in programs in the installation's folders.
STANDIN=$(cd "$(dirname "$0")" && pwd)/standin/appsrvlinux
mkdir -p "$DEMO/init.d"
service_script() {  # name folder program
  local name=$1 dir=$2 prog=$3 head= bin=$2
  cp "$STANDIN" "$dir/$prog"
  # Application server scripts name their folder pathbin; DbAccess ones do not.
  if [[ $prog == appsrvlinux ]]; then head="pathbin=\"$dir\"" bin='$pathbin'; fi
  cat > "$DEMO/init.d/$name" <<SCRIPT
#!/bin/sh
# TOTVS $name
$head
case "\$1" in
  start)
    cd "$bin" || exit 1
    "$bin/$prog" </dev/null >/dev/null 2>&1 &
    echo "Starting $name: [ OK ]"
    ;;
  stop)
    pkill -f "$bin/$prog"
    i=0; while pgrep -f "$bin/$prog" >/dev/null && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i+1)); done
    echo "Stopping $name: [ OK ]"
    ;;
  restart) "\$0" stop; "\$0" start ;;
  status)
    if pgrep -f "$bin/$prog" >/dev/null; then echo "$name is running"; else echo "$name is stopped"; exit 3; fi
    ;;
  *) echo "Usage: \$0 {start|stop|restart|status}"; exit 2 ;;
esac
SCRIPT
  chmod 755 "$DEMO/init.d/$name"
}
dbaccess_service() {  # name folder port
  local name=$1 dir=$2 port=$3
  mkdir -p "$dir"
  printf '; TOTVS DbAccess\n[General]\nPort=%s\nLicenseServer=localhost\nLicensePort=5555\n\n[POSTGRES]\nEnvironments=protheus\nuser=protheus\n' \
    "$port" > "$dir/dbaccess.ini"
  service_script "$name" "$dir" dbaccess64
}
service_script totvs_prod_master "$P/prod/bin/appserver_master" appsrvlinux
service_script totvs_prod_slave1 "$P/prod/bin/appserver_slave1" appsrvlinux
service_script totvs_hml "$P/hml/bin/appserver" appsrvlinux
dbaccess_service totvs_dbaccess_prod "$P/prod/dbaccess" 7890
dbaccess_service totvs_dbaccess_hml "$P/hml/dbaccess" 7891
for d in "$P/prod/bin/appserver_compiler" "$P/hml/bin/appserver_compiler"; do cp "$COMPILER_STANDIN" "$d/appsrvlinux"; done
# The compiler check wants the executable runnable by everyone.
chmod 777 "$P/prod/bin/appserver_compiler/appsrvlinux" "$P/hml/bin/appserver_compiler/appsrvlinux"
# Two topologies for the audit: one that passes every check, and one with
# planted faults (a missing sourcepath, two principal environments, DBAPI
# libraries that differ, a balancer target on a port no INI opens and an
# application server that no INI declares).
audit_ini() {  # file principal port service ENV:sourcepath...
  local file=$1 principal=$2 port=$3 name=$4; shift 4
  mkdir -p "$(dirname "$file")"
  {
    echo "; TOTVS Application Server - $name"
    echo "[General]"
    echo "App_Environment=$principal"
    echo "ConsoleFile=$(dirname "$file")/console.log"
    echo
    for pair in "$@"; do
      local env=${pair%%:*} src=${pair#*:}
      printf '[%s]\nSourcePath=%s\nRootPath=%s\nStartPath=/system/\nRpoDb=top\nRPOCustom=%s/custom.rpo\n\n' \
        "$env" "$src" "$P/protheus_data" "$src"
    done
    printf '[Drivers]\nActive=TCP\n\n[TCP]\nTYPE=TCPIP\nPort=%s\n\n[Service]\nName=%s\nDisplayName=TOTVS %s\n' \
      "$port" "$name" "$name"
  } > "$file"
}
balance_ini() {  # file target-port...
  mkdir -p "$(dirname "$1")"
  local file=$1 i=0 port; shift
  { echo "[BALANCE_SMART_CLIENT_DESKTOP]"
    for port in "$@"; do i=$((i + 1)); printf 'REMOTE_SERVER_%02d=localhost %s\n' "$i" "$port"; done
    echo "LoadBalanceType=1"; } > "$file"
}
A=$P/auditoria
make_rpo "$A/ok/apo/auditoria" 1
make_rpo "$A/falhas/apo/principal" 1
make_rpo "$A/falhas/apo/secundario" 1
audit_ini "$A/ok/bin/appserver_a/appserver.ini" AUDITORIA 3234 totvs_aud_a "AUDITORIA:$A/ok/apo/auditoria/0001"
audit_ini "$A/ok/bin/appserver_b/appserver.ini" AUDITORIA 3235 totvs_aud_b "AUDITORIA:$A/ok/apo/auditoria/0001"
balance_ini "$A/ok/bin/balance/appserver.ini" 3234 3235
audit_ini "$A/falhas/bin/appserver_a/appserver.ini" AUDFALHA 3334 totvs_audf_a \
  "AUDFALHA:$A/falhas/apo/principal/0001" "AUDFALHA2:$A/falhas/apo/secundario/0001"
audit_ini "$A/falhas/bin/appserver_b/appserver.ini" AUDFALHA2 3335 totvs_audf_b \
  "AUDFALHA:$A/falhas/apo/principal/0009" "AUDFALHA2:$A/falhas/apo/secundario/0001"
balance_ini "$A/falhas/bin/balance/appserver.ini" 3334 3399
mkdir -p "$A/falhas/bin/appserver_extra"
for d in "$A/ok/bin/appserver_a" "$A/ok/bin/appserver_b" "$A/falhas/bin/appserver_a" "$A/falhas/bin/appserver_b"; do
  printf 'TOTVS DBAPI 24.3.0.1\n' > "$d/dbapi.so"
  printf 'TOTVS printer 3.1\n' > "$d/printer"
done
printf 'TOTVS DBAPI 20.1.0.7\n' > "$A/falhas/bin/appserver_b/dbapi.so"
service_script totvs_aud_a "$A/ok/bin/appserver_a" appsrvlinux
service_script totvs_aud_b "$A/ok/bin/appserver_b" appsrvlinux
service_script totvs_aud_balance "$A/ok/bin/balance" appsrvlinux
service_script totvs_audf_a "$A/falhas/bin/appserver_a" appsrvlinux
service_script totvs_audf_b "$A/falhas/bin/appserver_b" appsrvlinux
service_script totvs_audf_extra "$A/falhas/bin/appserver_extra" appsrvlinux
for d in "$A/ok/bin/appserver_compiler" "$A/falhas/bin/appserver_compiler"; do
  mkdir -p "$d"
  cp "$COMPILER_STANDIN" "$d/appsrvlinux"
  chmod 777 "$d/appsrvlinux"
done


# Console logs with a past of their own (the stand-ins append to them), so a
# search over the logs has errors to find.
cat > "$P/prod/bin/appserver_master/console.log" <<'LOG'
2024-06-03 08:00:01 [INFO] Application Server iniciado na porta 1234
2024-06-03 08:14:22 [ERRO] Falha ao abrir a tabela SX2010: arquivo em uso por outro processo
2024-06-03 08:14:22 Thread ERROR ([3021], faturamento, PC01) tabela SC5010 bloqueada
2024-06-03 09:02:10 [INFO] Conexão com o DbAccess restabelecida
LOG
cat > "$P/prod/bin/appserver_slave1/console.log" <<'LOG'
2024-06-03 08:00:02 [INFO] Application Server iniciado na porta 1235
2024-06-03 10:30:00 [WARN] Lentidão na resposta do DbAccess
2024-06-03 10:30:05 error: tempo esgotado aguardando o DbAccess (porta 7890)
LOG
# Started with the server; totvs_hml is left stopped for the newcomer to start.
printf '%s\n' totvs_dbaccess_prod totvs_prod_master totvs_prod_slave1 totvs_dbaccess_hml > "$DEMO/autostart"

cat > "$DEMO/config.json" <<JSON
[
  {
    "id": "prod",
    "name": "Produção",
    "topology_type": "production",
    "services": ["totvs_prod_master", "totvs_prod_slave1", "totvs_dbaccess_prod"],
    "services_always_on": ["totvs_prod_master"],
    "services_refresh_schedule": [],
    "exclusive_mode_services": ["totvs_dbaccess_prod"],
    "environments": ["PRODUCAO", "FISCAL"],
    "path_to_ini": ["$P/prod/bin/appserver_master/appserver.ini", "$P/prod/bin/appserver_slave1/appserver.ini"],
    "path_to_compiler": "$P/prod/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "PRODUCAO",
    "server_compiler": "",
    "includes": "$P/prod/include",
    "properties": [{"environment": "PRODUCAO", "history": 3}, {"environment": "FISCAL", "history": 2}],
    "path_to_files": [{"id": "1", "name": "Console do master", "path": "$P/prod/bin/appserver_master/console.log"}],
    "shared_folders": [{"id": "1", "name": "Patches", "path": "$P/shared/patches"}],
    "links": [{"id": "1", "name": "Portal TOTVS", "url": "https://example.com"}],
    "ad_enabled": false
  },
  {
    "id": "hml",
    "name": "Homologação",
    "topology_type": "homologation",
    "services": ["totvs_hml", "totvs_dbaccess_hml", "totvs_tss_hml"],
    "services_always_on": [],
    "exclusive_mode_services": [],
    "environments": ["HOMOLOG", "TESTE", "TREINAMENTO"],
    "path_to_ini": ["$P/hml/bin/appserver/appserver.ini"],
    "path_to_compiler": "$P/hml/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "HOMOLOG",
    "properties": [{"environment": "HOMOLOG", "history": 2}]
  },
  {
    "id": "auditoria_ok",
    "name": "Auditoria — exemplo sem problemas",
    "topology_type": "homologation",
    "services": ["totvs_aud_a", "totvs_aud_b", "totvs_aud_balance"],
    "environments": ["AUDITORIA"],
    "path_to_ini": ["$A/ok/bin/appserver_a/appserver.ini", "$A/ok/bin/appserver_b/appserver.ini"],
    "path_to_compiler": "$A/ok/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "AUDITORIA"
  },
  {
    "id": "auditoria_falhas",
    "name": "Auditoria — exemplo com falhas",
    "topology_type": "homologation",
    "services": ["totvs_audf_a", "totvs_audf_b", "totvs_audf_extra"],
    "environments": ["AUDFALHA", "AUDFALHA2"],
    "path_to_ini": ["$A/falhas/bin/appserver_a/appserver.ini", "$A/falhas/bin/appserver_b/appserver.ini",
                    "$A/falhas/bin/balance/appserver.ini"],
    "path_to_compiler": "$A/falhas/bin/appserver_compiler/appserver.ini",
    "compiler_environment": "AUDFALHA"
  }
]
JSON
mkdir -p "$P/shared/patches/2024-05" "$P/shared/patches/2024-06/fiscal" "$P/prod/include"
# A shared folder worth browsing: patches by month, one sub-folder deeper.
printf 'Patches aprovados para produção, por mês.\n' > "$P/shared/patches/LEIAME.txt"
for f in 2024-05/tttp120_fat.ptm 2024-05/tttp120_com.ptm 2024-06/tttp121_fin.ptm 2024-06/fiscal/sped_0624.ptm; do
  head -c 2048 /dev/urandom > "$P/shared/patches/$f"
done
# Binary updates: a TSS service whose INI names its repository and data
# folders, DbAccess folders with the structure the update checks, and
# packages to try in samples/atualizacao.
TSS=$P/hml/tss
mkdir -p "$TSS/apo" "$TSS/protheus_data/system" "$TSS/protheus_data/schemas"
printf '[General]\nconsolefile=console.log\n\n[TSS]\nsourcepath=%s\nrootpath=%s\n' "$TSS/apo" "$TSS/protheus_data" > "$TSS/appserver.ini"
printf '<urls><url>http://localhost:8080/tss</url></urls>\n' > "$TSS/protheus_data/system/tssurls.xml"
printf 'tss|2024-06-01 10:00:00|OK|PRW|1a2b\n' > "$TSS/apo/tttm120.rpo"
service_script totvs_tss_hml "$TSS" appsrvlinux
echo totvs_tss_hml >> "$DEMO/autostart"
for d in "$P/prod/dbaccess" "$P/hml/dbaccess"; do
  mkdir -p "$d/multi"
  cp "$STANDIN" "$d/multi/dbaccess64"
  printf '#!/bin/sh\necho "dbmonitor (demo)"\n' > "$d/multi/dbmonitor"
  chmod 755 "$d/multi/dbmonitor"
done
python3 - "$DEMO/samples/atualizacao" "$STANDIN" <<'PY'
import io, os, sys, tarfile, zipfile
out, standin = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
prog = open(standin, 'rb').read()
def zip_(name, files):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for path, data, mode in files:
            info = zipfile.ZipInfo(path, (2024, 6, 1, 10, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
def tgz(name, files):
    with tarfile.open(os.path.join(out, name), 'w:gz') as t:
        for path, data, mode in files:
            info = tarfile.TarInfo(path)
            info.size, info.mode, info.mtime = len(data), mode, 1717236000
            t.addfile(info, io.BytesIO(data))
note = 'Pacote de demonstração.\n'.encode()
# Wrapped in one top folder, as the vendor's packages are.
zip_('appserver_linux_x64.zip', [('AppServer_x64/appsrvlinux', prog, 0o755),
                                 ('AppServer_x64/LEIAME.txt', note, 0o644)])
tgz('webapp_linux.tar.gz', [('webapp/webapp.so', b'webapp demo\n', 0o644), ('webapp/LEIAME.txt', note, 0o644)])
zip_('printer_linux.zip', [('printer/printer', b'#!/bin/sh\necho printer\n', 0o755)])
tgz('dbaccess_linux.tar.gz', [('dbaccess/multi/dbaccess64', prog, 0o755),
                              ('dbaccess/multi/dbmonitor', b'#!/bin/sh\necho dbmonitor\n', 0o755)])
zip_('tss_repositorio.zip', [('tttm120.rpo', b'tss|2024-07-01 10:00:00|OK|PRW|3c4d\n', 0o644)])
zip_('tss_schemas.zip', [('schemas/nfe_v4.00.xsd', b'<xs:schema/>\n', 0o644)])
open(os.path.join(out, 'tssurls.xml'), 'wb').write(b'<urls><url>http://tss.exemplo:8080/tss</url></urls>\n')
open(os.path.join(out, 'tttm120.rpo'), 'wb').write(b'FATA001|2024-07-01 10:00:00|OK|PRW|9f9f\n')
PY
# ---- Compilation from git (Produção): a bare repository with sources and
# includes, and the compiler's working copy one commit behind it, so the first
# "pull and compile" brings three sources to compile into PRODUCAO.
G=$DEMO/git
git_demo() { git -c user.name="Equipe Fábrica" -c user.email=fabrica@example.com -c commit.gpgsign=false "$@"; }
SEED=$G/semente
mkdir -p "$SEED/includes" "$SEED/fontes/faturamento" "$SEED/fontes/financeiro"
printf '// Include de exemplo do projeto de customizações\n#define CRLF Chr(13)+Chr(10)\n' > "$SEED/includes/protheus.ch"
printf '#include "protheus.ch"\n#define TOTVS_DEMO 1\n' > "$SEED/includes/totvs.ch"
printf '# Customizações Metalúrgica Exemplo\n\nFontes AdvPL/TLPP compilados pelo Brimvale.\n' > "$SEED/README.md"
git_demo -C "$SEED" init -q -b main
git_demo -C "$SEED" add -A
git_demo -C "$SEED" commit -q -m "Estrutura do projeto e includes"
cat > "$SEED/fontes/faturamento/FATA900.prw" <<'PRW'
#include "protheus.ch"
/*/{Protheus.doc} FATA900
Conferência de pedidos antes do faturamento.
/*/
User Function FATA900()
  Local cPedido := ""
Return cPedido
PRW
cat > "$SEED/fontes/faturamento/FATR910.prw" <<'PRW'
#include "totvs.ch"
User Function FATR910()
  // Relatório de notas emitidas no dia
Return Nil
PRW
cat > "$SEED/fontes/financeiro/FinIntegra.tlpp" <<'TLPP'
#include "protheus.ch"
namespace custom.financeiro
function integraBanco()
return .T.
TLPP
git_demo -C "$SEED" add -A
git_demo -C "$SEED" commit -q -m "Rotinas de faturamento e integração bancária"
git_demo init -q --bare -b main "$G/protheus-fontes.git"
git_demo -C "$SEED" push -q "$G/protheus-fontes.git" main
git_demo clone -q "$G/protheus-fontes.git" "$G/projeto"
git_demo -C "$G/projeto" reset -q --hard HEAD~1
rm -rf "$SEED"
python3 - "$DEMO/config.json" "$G" <<'PY'
import json, sys
path, g = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    topologies = json.load(f)
for t in topologies:
    if t["id"] == "prod":
        t.update({"includes": g + "/projeto/includes", "git_repo_url": g + "/protheus-fontes.git",
                  "git_branch": "main", "git_project_folder": g + "/projeto", "git_target_environment": "PRODUCAO"})
with open(path, "w", encoding="utf-8") as f:
    json.dump(topologies, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "demo installation created in $DEMO"
