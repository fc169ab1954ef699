// The fleet's accounts (the page "/account/" that app.multi_accounts leads to): each account with its
// state as the bridge host reports it and a link to its own dashboard.
import { ok } from '../shared/api';
import { t } from '../shared/i18n';
import { formatTime, Status, useLoad } from '../shared/ui';

interface FleetAccount {
  name: string;
  port: number;
  url: string;
  state: string;
  jid: string | null;
  last_connected_at: string | null;
}

// Without a domain an account's dashboard is its port on this host.
function dashboardUrl(account: FleetAccount): string {
  return account.url || `${location.protocol}//${location.hostname}:${account.port}/`;
}

export function Accounts() {
  const load = useLoad(async () => (await ok('GET', '/api/v1/fleet/accounts')).data.accounts as FleetAccount[]);
  const accounts = load.data ?? [];
  return (
    <section class="card">
      <Status loading={load.loading} error={load.error} onRetry={load.reload} />
      {!load.loading && !load.error && accounts.length === 0 && <p class="muted">{t('app.none')}</p>}
      {accounts.length > 0 && (
        <div class="table-wrap">
          <table data-test="fleet-accounts" class="cards">
            <thead>
              <tr>
                <th>{t('fleet.account')}</th>
                <th>{t('fleet.state')}</th>
                <th>{t('fleet.number')}</th>
                <th>{t('fleet.last_connected')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {accounts.map((account) => (
                <tr data-account={account.name}>
                  <td data-label={t('fleet.account')}>{account.name}</td>
                  <td data-label={t('fleet.state')}>{account.state}</td>
                  <td data-label={t('fleet.number')}>{account.jid?.split('@')[0] ?? '–'}</td>
                  <td data-label={t('fleet.last_connected')}>{formatTime(account.last_connected_at ?? '')}</td>
                  <td>
                    <a href={dashboardUrl(account)}>{t('fleet.open')}</a>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
