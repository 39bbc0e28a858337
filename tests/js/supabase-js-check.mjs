// The official JavaScript client against the local stand-in: what a client of the hosted
// service does should work here the same way. Run by CTest (backend label) with
// KESTRIN_LOCAL_BACKEND naming the running stand-in's folder; exits non-zero on the first
// mismatch, naming it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';

let createClient;
try {
  ({ createClient } = await import('@supabase/supabase-js'));
} catch (error) {
  console.error('@supabase/supabase-js is not installed here: run scripts/bootstrap first');
  throw error;
}

const dir = process.env.KESTRIN_LOCAL_BACKEND;
assert.ok(dir, 'KESTRIN_LOCAL_BACKEND names the running stand-in');
const env = Object.fromEntries(
  readFileSync(join(dir, 'env'), 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
);
const url = env.SUPABASE_URL;
// Realtime is not used here; Node.js 20 has no WebSocket of its own for it to find.
const options = {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: class NoWebSocket {} },
};
const service = createClient(url, env.SUPABASE_SERVICE_KEY, options);
const client = createClient(url, env.SUPABASE_ANON_KEY, options);

const checks = [];
const check = (name, body) => checks.push({ name, body });
const ok = ({ data, error, status }) => {
  assert.equal(error, null, `unexpected error: ${JSON.stringify(error)}`);
  return { data, status };
};

// Set-up as the service role: an organisation with an admin and three contacts.
const email = `js-${randomUUID().slice(0, 8)}@kestrin.test`;
const password = 'Passw0rd!';
let orgId;
let userId;

check('admin creates a user', async () => {
  const { data } = ok(await service.auth.admin.createUser({ email, password, email_confirm: true }));
  userId = data.user.id;
  assert.equal(data.user.email, email);
});

check('service role inserts and reads back', async () => {
  const { data } = ok(await service.from('biz_organizations').insert({ name: 'JS Org' }).select('id').single());
  orgId = data.id;
  ok(await service.from('biz_memberships').insert({ org_id: orgId, user_id: userId, role: 'admin', status: 'active' }));
});

check('password sign-in', async () => {
  const { data } = ok(await client.auth.signInWithPassword({ email, password }));
  assert.equal(data.user.email, email);
  assert.ok(data.session.access_token);
  const user = ok(await client.auth.getUser());
  assert.equal(user.data.user.id, userId);
});

check('wrong password gives the auth error', async () => {
  const other = createClient(url, env.SUPABASE_ANON_KEY, options);
  const { error } = await other.auth.signInWithPassword({ email, password: 'nope' });
  assert.equal(error?.code, 'invalid_credentials');
  assert.equal(error?.message, 'Invalid login credentials');
});

check('bulk insert with and without defaults', async () => {
  // Rows with different keys: the client sends columns=… and, with defaultToNull false,
  // Prefer: missing=default, so Cy's offers_opt_in takes the column default.
  const rows = [
    { org_id: orgId, display_name: 'Ann', offers_opt_in: true },
    { org_id: orgId, display_name: 'Bob', offers_opt_in: false },
    { org_id: orgId, display_name: 'Cy' },
  ];
  const nullFilled = await client.from('biz_contacts').insert(rows);
  assert.equal(nullFilled.error?.code, '23502', 'a missing column is null without missing=default');
  const { data } = ok(
    await client.from('biz_contacts').insert(rows, { defaultToNull: false }).select('display_name, offers_opt_in'),
  );
  assert.deepEqual(data, [
    { display_name: 'Ann', offers_opt_in: true },
    { display_name: 'Bob', offers_opt_in: false },
    { display_name: 'Cy', offers_opt_in: false },
  ]);
});

check('select with filters, order and embedding', async () => {
  const { data } = ok(
    await client
      .from('biz_contacts')
      .select('display_name, biz_organizations(name)')
      .eq('org_id', orgId)
      .in('display_name', ['Ann', 'Cy'])
      .order('display_name', { ascending: false }),
  );
  assert.deepEqual(data, [
    { display_name: 'Cy', biz_organizations: { name: 'JS Org' } },
    { display_name: 'Ann', biz_organizations: { name: 'JS Org' } },
  ]);
  const single = ok(await client.from('biz_organizations').select('name').eq('id', orgId).single());
  assert.deepEqual(single.data, { name: 'JS Org' });
  const none = ok(await client.from('biz_organizations').select('name').eq('id', randomUUID()).maybeSingle());
  assert.equal(none.data, null);
});

check('head request with an exact count', async () => {
  const { data, error, count, status } = await client
    .from('biz_contacts')
    .select('*', { count: 'exact', head: true })
    .eq('org_id', orgId);
  assert.equal(error, null, `unexpected error: ${JSON.stringify(error)}`);
  assert.equal(status, 200);
  assert.equal(data, null);
  assert.equal(count, 3);
});

check('a counted page', async () => {
  const { data, error, count, status } = await client
    .from('biz_contacts')
    .select('display_name', { count: 'exact' })
    .eq('org_id', orgId)
    .order('display_name')
    .range(1, 2);
  assert.equal(error, null, `unexpected error: ${JSON.stringify(error)}`);
  assert.equal(status, 206);
  assert.equal(count, 3);
  assert.deepEqual(data.map((row) => row.display_name), ['Bob', 'Cy']);
});

check('update and delete with a filter', async () => {
  const { data } = ok(
    await client.from('biz_contacts').update({ phone: '123' }).eq('org_id', orgId).eq('display_name', 'Bob').select('phone'),
  );
  assert.deepEqual(data, [{ phone: '123' }]);
  const deleted = await client.from('biz_contacts').delete().eq('org_id', orgId).eq('display_name', 'Cy');
  assert.equal(deleted.error, null);
  assert.equal(deleted.status, 204);
});

check('update and delete without a filter are refused', async () => {
  const update = await client.from('biz_contacts').update({ phone: '0' });
  assert.equal(update.error?.code, '21000');
  const remove = await client.from('biz_contacts').delete();
  assert.equal(remove.error?.code, '21000');
  const { count } = await client.from('biz_contacts').select('*', { count: 'exact', head: true }).eq('phone', '0');
  assert.equal(count, 0);
});

check('upsert on a conflict key', async () => {
  const row = { org_id: orgId, user_id: userId, allow_offers: true };
  const first = await client.from('biz_member_push_policy').upsert(row, { onConflict: 'org_id,user_id' });
  assert.equal(first.error, null, `unexpected error: ${JSON.stringify(first.error)}`);
  const { data } = ok(
    await client.from('biz_member_push_policy').upsert({ ...row, allow_offers: false }, { onConflict: 'org_id,user_id' }).select('allow_offers'),
  );
  assert.deepEqual(data, [{ allow_offers: false }]);
});

check('remote procedure', async () => {
  const { data } = ok(await client.rpc('biz_org_roster', { p_org: orgId }));
  assert.ok(Array.isArray(data));
  assert.ok(data.some((row) => row.user_id === userId));
});

check('database errors keep their code', async () => {
  const { error, status } = await client.from('biz_contacts').insert({ org_id: 'not-a-uuid' });
  assert.equal(status, 400);
  assert.equal(error?.code, '22P02');
});

check('sign-out ends the session', async () => {
  const { data } = ok(await client.auth.getSession());
  const token = data.session.access_token;
  ok(await client.auth.signOut());
  // The server answers session_not_found, which the client reports as a missing session.
  const { error } = await service.auth.getUser(token);
  assert.equal(error?.name, 'AuthSessionMissingError');
});

let failed = 0;
for (const { name, body } of checks) {
  try {
    await body();
    console.log(`PASS ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}: ${error.message}`);
    break; // later checks build on earlier ones
  }
}
await service.from('biz_organizations').delete().eq('id', orgId ?? randomUUID());
console.log(failed ? 'supabase-js: FAILED' : `supabase-js: ${checks.length} checks passed`);
process.exit(failed ? 1 : 0);
