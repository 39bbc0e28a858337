-- A large organisation for ScaleBench, loaded after supabase/seed.sql (run as the database
-- owner, in one transaction): "Scale Test Logistics" with 2,000 members, 200 pending
-- invitations, 1,000 kiosks, 300 templates, 300 event cards, 2,000 card assignments, 100,000
-- contacts, 5,000 inbox items, 20,000 share-audit rows and 10,000 meeting requests. Its owner
-- is owner@kestrin.demo, who also owns the small demo organisation, so one sign-in reaches both.
-- Every row is generated; ids are fixed so that a rerun on a fresh instance gives the same rows.
-- Values are varied the way the screens tell them apart (roles, statuses, presence, bins,
-- qualifications), including spellings that the segment rules must not count.

-- Ids: 5ca1e000-0000-4000-80TT-NNNNNNNNNNNN, TT the table, N the row number in hex.
create function pg_temp.scale_id(kind integer, n integer) returns uuid
language sql immutable as $$
  select ('5ca1e000-0000-4000-80' || lpad(kind::text, 2, '0') || '-' || lpad(to_hex(n), 12, '0'))::uuid
$$;

insert into public.biz_organizations (id, name, plan_tier, seat_limit, status, created_at) values
  (pg_temp.scale_id(0, 1), 'Scale Test Logistics', 'enterprise', 2500, 'active', now() - interval '400 days');

insert into public.biz_org_publish_policy (org_id, identity_cooldown_hours, offers_cooldown_hours) values
  (pg_temp.scale_id(0, 1), 48, 6);

-- 1,999 accounts besides the owner; one password hash for all (bcrypt per row takes minutes).
with password as (select extensions.crypt('kestrin-demo', extensions.gen_salt('bf')) as hash)
insert into auth.users (instance_id, id, aud, role, email, encrypted_password,
                        email_confirmed_at, raw_app_meta_data, raw_user_meta_data,
                        confirmation_token, recovery_token, email_change_token_new, email_change,
                        created_at, updated_at)
select '00000000-0000-0000-0000-000000000000', pg_temp.scale_id(1, n), 'authenticated', 'authenticated',
       'member' || lpad(n::text, 4, '0') || '@scale.bench', password.hash, now(),
       '{"provider":"email","providers":["email"]}', jsonb_build_object('full_name', 'Member ' || n),
       '', '', '', '', now() - n * interval '3 hours', now() - n * interval '3 hours'
from generate_series(1, 1999) as n, password;

insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at)
select u.id::text, u.id, jsonb_build_object('sub', u.id::text, 'email', u.email, 'email_verified', true),
       'email', u.created_at, u.created_at
from auth.users u where u.email like '%@scale.bench';

-- The owner, 20 admins, the rest employees; every 25th employee disabled.
insert into public.biz_memberships (org_id, user_id, role, status, created_at)
values (pg_temp.scale_id(0, 1), 'd0000000-0000-4000-8000-000000000001', 'owner', 'active',
        now() - interval '400 days');
insert into public.biz_memberships (org_id, user_id, role, status, created_at)
select pg_temp.scale_id(0, 1), pg_temp.scale_id(1, n),
       case when n <= 20 then 'admin' else 'employee' end,
       case when n > 20 and n % 25 = 0 then 'disabled' else 'active' end,
       now() - n * interval '3 hours'
from generate_series(1, 1999) as n;

-- Pending: not accepted, not expired.
insert into public.biz_invites (org_id, email, token, role, expires_at, invited_by, created_at)
select pg_temp.scale_id(0, 1), 'invitee' || lpad(n::text, 3, '0') || '@scale.bench',
       md5('scale-invite-' || n), case when n % 10 = 0 then 'admin' else 'employee' end,
       now() + (1 + n % 7) * interval '1 day', 'd0000000-0000-4000-8000-000000000001',
       now() - n * interval '20 minutes'
from generate_series(1, 200) as n;

insert into public.biz_card_templates (id, org_id, title, card_kind, design_json, allowed_fields, created_at)
select pg_temp.scale_id(3, n), pg_temp.scale_id(0, 1), 'Template ' || n,
       case when n % 2 = 0 then 'event' else 'company' end,
       '{"accent":"#00E5FF"}', '["display_name","email"]', now() - n * interval '2 hours'
from generate_series(1, 300) as n;

insert into public.biz_event_cards (id, org_id, title, booth, created_at)
select pg_temp.scale_id(4, n), pg_temp.scale_id(0, 1), 'Event ' || n,
       case when n % 4 = 0 then null else 'Hall ' || chr(65 + n % 6) || ' · ' || n end,
       now() - n * interval '2 hours'
from generate_series(1, 300) as n;

-- Presence spread over never seen, minutes, hours and days ago; every third kiosk programmed.
insert into public.biz_kiosks (id, org_id, claim_code, label, unit_type, status, programmed_template_id,
                               playlist_json, last_seen_at, created_at)
select pg_temp.scale_id(2, n), pg_temp.scale_id(0, 1), 'STL-' || lpad(n::text, 4, '0'),
       case when n % 10 = 0 then null else 'Kiosk ' || n end, 'pad',
       case when n % 3 = 0 then 'programmed' else 'claimed' end,
       case when n % 3 = 0 then pg_temp.scale_id(3, 1 + n % 300) end,
       case when n % 3 = 0 then jsonb_build_object('venue', 'Kiosk ' || n) end,
       case n % 5
         when 0 then null
         when 1 then now() - (n % 60) * interval '1 minute'
         when 2 then now() - (n % 48) * interval '1 hour'
         when 3 then now() - (1 + n % 30) * interval '1 day'
         else now() - n * interval '1 second'
       end,
       now() - n * interval '30 minutes'
from generate_series(1, 1000) as n;

insert into public.biz_card_assignments (org_id, template_id, assignee_user_id, kiosk_id, created_at)
select pg_temp.scale_id(0, 1), pg_temp.scale_id(3, 1 + (n - 1) % 300), pg_temp.scale_id(1, 1 + (n * 7) % 1999),
       case when n % 4 = 0 then pg_temp.scale_id(2, 1 + (n - 1) % 1000) end, now() - n * interval '10 minutes'
from generate_series(1, 2000) as n;

-- Contacts, newest first, one every 30 seconds (about 35 days). Sources and bins include
-- spellings the segments count as something else ("Kiosk", "Mailing", a null bin beside an
-- answer's bin).
insert into public.biz_contacts (id, org_id, created_at, display_name, phone, email, source, offers_opt_in,
                                 origin_key, pack_json)
select pg_temp.scale_id(5, n), pg_temp.scale_id(0, 1), now() - n * interval '30 seconds', 'Contact ' || n,
       case when n % 3 = 0 then '+1 555 ' || lpad((n % 10000)::text, 4, '0') end,
       case when n % 4 <> 0 then 'contact' || n || '@example.test' end,
       case when n % 10 < 6 then 'kiosk' when n % 10 < 8 then 'csv_import' when n % 10 = 8 then 'Kiosk' end,
       n % 3 = 0,
       case when n % 10 < 6 then 'kiosk::' || pg_temp.scale_id(2, 1 + n % 1000) || '::v-' || n end,
       case n % 8
         when 0 then '{"bin":"waitlist"}'::jsonb
         when 1 then '{"bin":"mailing"}'::jsonb
         when 2 then '{"answer":{"id":"q1","bin":"mailing"}}'::jsonb
         when 3 then '{"answer":{"id":"q2","bin":"waitlist"}}'::jsonb
         when 4 then '{"bin":"Mailing"}'::jsonb
         when 5 then '{"bin":null,"answer":{"bin":"waitlist"}}'::jsonb
         when 6 then null
         else '{"bin":"custom","answer":{"bin":"mailing"}}'::jsonb
       end
from generate_series(1, 100000) as n;

insert into public.biz_inbox_items (org_id, contact_id, owner_user_id, qualification, subject, created_at)
select pg_temp.scale_id(0, 1), pg_temp.scale_id(5, 1 + (n * 19) % 100000), pg_temp.scale_id(1, 1 + (n * 13) % 1999),
       (array['hot', 'Very Hot', 'A', 'a', 'B', null, 'warm', 'HOTTEST'])[1 + n % 8], 'Follow-up ' || n,
       now() - n * interval '7 minutes'
from generate_series(1, 5000) as n;

-- Every 50th row has no actor (a kiosk's share); the rest come from the members in turn.
insert into public.biz_share_audit (org_id, actor_user_id, direction, share_mode, peer_wyl_user_id, created_at)
select pg_temp.scale_id(0, 1), case when n % 50 <> 0 then pg_temp.scale_id(1, 1 + (n * 7) % 1999) end,
       case when n % 2 = 0 then 'outbound' else 'inbound' end,
       (array['nfc', 'qr', 'link', 'qr, printed', 'nfc, link'])[1 + n % 5],
       case when n % 3 = 0 then pg_temp.scale_id(6, n) end, now() - n * interval '2 minutes'
from generate_series(1, 20000) as n;

insert into public.biz_meeting_requests (org_id, actor_user_id, contact_id, status, note, created_at)
select pg_temp.scale_id(0, 1), pg_temp.scale_id(1, 1 + (n * 11) % 1999),
       case when n % 5 <> 0 then pg_temp.scale_id(5, 1 + (n * 23) % 100000) end,
       case when n % 3 = 0 then 'confirmed' else 'requested' end,
       case when n % 2 = 0 then 'Meeting ' || n end, now() - n * interval '4 minutes'
from generate_series(1, 10000) as n;

analyze;
