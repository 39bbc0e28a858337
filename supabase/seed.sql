-- Demo data for a local backend: two organisations and enough rows to fill every screen.
-- Sign in as owner@kestrin.demo with the password kestrin-demo (owner of Harbour Lights
-- Coffee, employee of Northwind Expo). Every demo account uses the same password.

insert into auth.users (instance_id, id, aud, role, email, encrypted_password,
                        email_confirmed_at, raw_app_meta_data, raw_user_meta_data,
                        confirmation_token, recovery_token, email_change_token_new, email_change,
                        created_at, updated_at)
select '00000000-0000-0000-0000-000000000000', u.id, 'authenticated', 'authenticated', u.email,
       extensions.crypt('kestrin-demo', extensions.gen_salt('bf')), now(),
       '{"provider":"email","providers":["email"]}', jsonb_build_object('full_name', u.full_name),
       '', '', '', '', now() - u.age, now() - u.age
from (values
  ('d0000000-0000-4000-8000-000000000001'::uuid, 'owner@kestrin.demo', 'Olivia Owner', interval '90 days'),
  ('d0000000-0000-4000-8000-000000000002'::uuid, 'admin@kestrin.demo', 'Adam Admin', interval '80 days'),
  ('d0000000-0000-4000-8000-000000000003'::uuid, 'ana@kestrin.demo', 'Ana Alvarez', interval '70 days'),
  ('d0000000-0000-4000-8000-000000000004'::uuid, 'ben@kestrin.demo', 'Ben Brooks', interval '60 days'),
  ('d0000000-0000-4000-8000-000000000005'::uuid, 'cara@kestrin.demo', 'Cara Chen', interval '50 days'),
  ('d0000000-0000-4000-8000-000000000006'::uuid, 'nora@northwind.demo', 'Nora North', interval '40 days'),
  ('d0000000-0000-4000-8000-000000000007'::uuid, 'omar@northwind.demo', 'Omar Ortiz', interval '30 days')
) as u (id, email, full_name, age);

insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at)
select u.id::text, u.id, jsonb_build_object('sub', u.id::text, 'email', u.email, 'email_verified', true),
       'email', u.created_at, u.created_at
from auth.users u where u.email like '%.demo';

insert into public.biz_organizations (id, name, plan_tier, seat_limit, status, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'Harbour Lights Coffee', 'pro', 10, 'active', now() - interval '90 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'Northwind Expo', 'free', 3, 'active', now() - interval '40 days');

insert into public.biz_memberships (org_id, user_id, role, status, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000001', 'owner', 'active', now() - interval '90 days'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000002', 'admin', 'active', now() - interval '80 days'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000003', 'employee', 'active', now() - interval '70 days'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000004', 'employee', 'active', now() - interval '60 days'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000005', 'employee', 'disabled', now() - interval '50 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'd0000000-0000-4000-8000-000000000006', 'owner', 'active', now() - interval '40 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'd0000000-0000-4000-8000-000000000001', 'employee', 'active', now() - interval '35 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'd0000000-0000-4000-8000-000000000007', 'admin', 'active', now() - interval '30 days');

insert into public.biz_invites (org_id, email, token, role, expires_at, invited_by) values
  ('a0000000-0000-4000-8000-00000000000a', 'dana@kestrin.demo', '5e3d1c0a9b8f7e6d5c4b3a2918273645', 'employee',
   now() + interval '5 days', 'd0000000-0000-4000-8000-000000000001');

insert into public.biz_card_templates (id, org_id, title, card_kind, design_json, allowed_fields, created_at) values
  ('c1000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-00000000000a', 'Barista card', 'company',
   '{"accent":"#00E5FF"}', '["display_name","email"]', now() - interval '20 days'),
  ('c1000000-0000-4000-8000-000000000002', 'a0000000-0000-4000-8000-00000000000a', 'Coffee Fest 2026', 'event',
   '{}', '[]', now() - interval '10 days'),
  ('c1000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-00000000000b', 'Northwind staff', 'company',
   '{}', '[]', now() - interval '15 days');

insert into public.biz_event_cards (id, org_id, title, booth, created_at) values
  ('e1000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-00000000000a', 'Coffee Fest 2026', 'Hall B · 14', now() - interval '9 days'),
  ('e1000000-0000-4000-8000-000000000002', 'a0000000-0000-4000-8000-00000000000a', 'Harbour Market', null, now() - interval '3 days'),
  ('e1000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-00000000000b', 'Northwind Spring Expo', 'A-01', now() - interval '5 days');

insert into public.biz_kiosks (id, org_id, claim_code, label, unit_type, status, playlist_json, last_seen_at, created_at) values
  ('f1000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-00000000000a', 'HLC-4821', 'Front counter', 'pad', 'programmed',
   '{"venue":"Front counter"}', now() - interval '2 hours', now() - interval '30 days'),
  ('f1000000-0000-4000-8000-000000000002', 'a0000000-0000-4000-8000-00000000000a', 'HLC-7730', null, 'pad', 'claimed',
   null, null, now() - interval '12 days'),
  ('f1000000-0000-4000-8000-000000000003', 'a0000000-0000-4000-8000-00000000000a', 'HLC-1198', 'Terrace', 'pad', 'claimed',
   null, null, now() - interval '4 days'),
  ('f1000000-0000-4000-8000-000000000004', 'b0000000-0000-4000-8000-00000000000b', 'NWE-0001', 'Entrance', 'pad', 'claimed',
   null, null, now() - interval '6 days'),
  -- Not yet claimed by anyone: claim it from the Kiosk tab.
  ('f1000000-0000-4000-8000-000000000005', null, 'DEMO-2468', null, 'pad', 'unclaimed', null, null, now() - interval '1 day');

insert into public.biz_card_assignments (org_id, template_id, assignee_user_id, kiosk_id, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'c1000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000003', null, now() - interval '8 days'),
  ('a0000000-0000-4000-8000-00000000000a', 'c1000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000004',
   'f1000000-0000-4000-8000-000000000001', now() - interval '7 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'c1000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000001', null, now() - interval '5 days');

insert into public.biz_org_publish_policy (org_id, identity_cooldown_hours, offers_cooldown_hours) values
  ('a0000000-0000-4000-8000-00000000000a', 72, 12);

insert into public.biz_member_push_policy (org_id, user_id, allow_identity, allow_offers, allow_context) values
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000003', true, false, true),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000004', false, true, false);

-- Contacts: every segment is populated, with bins spelled as kiosks write them (and one
-- "Mailing" that, compared exactly, is not in the mailing segment).
insert into public.biz_contacts (id, org_id, created_at, display_name, phone, email, source, offers_opt_in, origin_key, pack_json) values
  ('c0000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-00000000000a', now() - interval '1 hour',
   'Mia Marsh', '+1 555 0101', 'mia@example.com', 'kiosk', true, 'kiosk::f1000000-0000-4000-8000-000000000001::v-101',
   '{"origin_user":"v-101","kiosk_id":"f1000000-0000-4000-8000-000000000001","session_id":"s-1","answer":{"id":"q1","field":"email","value":"mia@example.com","bin":"mailing"},"bin":"mailing"}'),
  ('c0000000-0000-4000-8000-000000000002', 'a0000000-0000-4000-8000-00000000000a', now() - interval '2 hours',
   'Noah Reed', '+1 555 0102', null, 'kiosk', false, 'kiosk::f1000000-0000-4000-8000-000000000001::v-102',
   '{"origin_user":"v-102","kiosk_id":"f1000000-0000-4000-8000-000000000001","session_id":"s-2","answer":{"id":"q2","field":"phone","value":"+1 555 0102","bin":"waitlist"},"bin":"waitlist"}'),
  ('c0000000-0000-4000-8000-000000000003', 'a0000000-0000-4000-8000-00000000000a', now() - interval '3 hours',
   'Iris Vale', null, 'iris@example.com', 'kiosk', true, 'kiosk::f1000000-0000-4000-8000-000000000003::v-103',
   '{"origin_user":"v-103","kiosk_id":"f1000000-0000-4000-8000-000000000003","session_id":"s-3","answer":{"id":"consent","kind":"consent_offers","granted":true,"bin":"Mailing"},"bin":"Mailing"}'),
  ('c0000000-0000-4000-8000-000000000004', 'a0000000-0000-4000-8000-00000000000a', now() - interval '5 hours',
   'Leo Park', null, 'leo@example.com', 'kiosk', false, 'kiosk::f1000000-0000-4000-8000-000000000003::v-104',
   '{"origin_user":"v-104","kiosk_id":"f1000000-0000-4000-8000-000000000003","session_id":"s-4","answer":{"id":"q1","field":"email","value":"leo@example.com","bin":"mailing"},"bin":"mailing"}'),
  ('c0000000-0000-4000-8000-000000000005', 'a0000000-0000-4000-8000-00000000000a', now() - interval '1 day',
   'Sofia Lind', '555-0105', 'sofia@example.com', 'csv_import', false, null, null),
  ('c0000000-0000-4000-8000-000000000006', 'a0000000-0000-4000-8000-00000000000a', now() - interval '2 days',
   'Jonas "JJ" Berg, Jr.', null, 'jonas@example.com', 'csv_import', true, null, null),
  ('c0000000-0000-4000-8000-000000000007', 'a0000000-0000-4000-8000-00000000000a', now() - interval '3 days',
   'Walk-in without bin', null, null, 'kiosk', false, null, '{"kiosk_id":"f1000000-0000-4000-8000-000000000001","bin":"custom"}'),
  ('c0000000-0000-4000-8000-000000000008', 'b0000000-0000-4000-8000-00000000000b', now() - interval '1 day',
   'Nina Holm', null, 'nina@example.com', 'kiosk', true, null, '{"bin":"waitlist"}');

insert into public.biz_inbox_items (org_id, contact_id, owner_user_id, qualification, subject, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000003', 'A', 'Catering request', now() - interval '50 minutes'),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000004', 'hot', 'Wholesale beans', now() - interval '2 hours'),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000003', 'Very Hot', 'Follow-up call', now() - interval '90 minutes'),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000004', 'B', 'Loyalty card', now() - interval '3 hours'),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000005', 'd0000000-0000-4000-8000-000000000002', null, 'Newsletter', now() - interval '1 day'),
  ('b0000000-0000-4000-8000-00000000000b', 'c0000000-0000-4000-8000-000000000008', 'd0000000-0000-4000-8000-000000000007', 'hot', 'Booth visit', now() - interval '1 day');

insert into public.biz_crm_outbox (org_id, contact_id, status, destination, payload_json, created_at, exported_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000001', 'pending', 'kestrin', '{"event":"new_lead"}', now() - interval '3 hours', null),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000003', 'pending', 'portal', '{"event":"new_lead"}', now() - interval '2 hours', null),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000004', 'pending', 'kestrin', '{"event":"opt_in"}', now() - interval '1 hour', null),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000002', 'pending', 'mailchimp', '{"event":"new_lead"}', now() - interval '2 hours', null),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000005', 'exported', 'kestrin', '{"event":"import"}', now() - interval '2 days', now() - interval '1 day'),
  ('a0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000006', 'exported', 'portal', '{"event":"import"}', now() - interval '2 days', now() - interval '1 day'),
  ('b0000000-0000-4000-8000-00000000000b', 'c0000000-0000-4000-8000-000000000008', 'pending', 'kestrin', '{"event":"new_lead"}', now() - interval '1 day', null);

insert into public.biz_crm_jobs (org_id, job_kind, status, payload_json, result_json, started_by, finished_at, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'import', 'done', '{"files":["front_counter.jsonl"]}', '{"imported":4,"skipped":1}',
   'd0000000-0000-4000-8000-000000000001', now() - interval '1 hour', now() - interval '1 hour');

insert into public.biz_share_audit (org_id, actor_user_id, direction, share_mode, peer_wyl_user_id, created_at)
select 'a0000000-0000-4000-8000-00000000000a', s.actor, s.direction, s.mode, s.peer, now() - s.age
from (values
  ('d0000000-0000-4000-8000-000000000003'::uuid, 'outbound', 'nfc', 'e0000000-0000-4000-8000-000000000101'::uuid, interval '10 minutes'),
  ('d0000000-0000-4000-8000-000000000003'::uuid, 'outbound', 'qr', null, interval '1 hour'),
  ('d0000000-0000-4000-8000-000000000003'::uuid, 'inbound', 'nfc', 'e0000000-0000-4000-8000-000000000102'::uuid, interval '3 hours'),
  ('d0000000-0000-4000-8000-000000000004'::uuid, 'outbound', 'qr, printed', null, interval '5 hours'),
  ('d0000000-0000-4000-8000-000000000004'::uuid, 'outbound', 'link', 'e0000000-0000-4000-8000-000000000103'::uuid, interval '1 day'),
  ('d0000000-0000-4000-8000-000000000002'::uuid, 'outbound', 'nfc', null, interval '2 days'),
  (null, 'inbound', 'kiosk', null, interval '3 days')
) as s (actor, direction, mode, peer, age);
insert into public.biz_share_audit (org_id, actor_user_id, direction, share_mode, created_at) values
  ('b0000000-0000-4000-8000-00000000000b', 'd0000000-0000-4000-8000-000000000007', 'outbound', 'nfc', now() - interval '1 day');

insert into public.biz_meeting_requests (org_id, actor_user_id, contact_id, status, note, created_at) values
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000004', 'c0000000-0000-4000-8000-000000000003', 'requested', 'Tasting session', now() - interval '4 hours'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000004', 'c0000000-0000-4000-8000-000000000002', 'confirmed', null, now() - interval '1 day'),
  ('a0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000002', null, 'requested', 'Supplier visit', now() - interval '2 days'),
  ('b0000000-0000-4000-8000-00000000000b', 'd0000000-0000-4000-8000-000000000007', 'c0000000-0000-4000-8000-000000000008', 'requested', null, now() - interval '1 day');
