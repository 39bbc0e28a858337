-- Tables of the Kestrin console. Every organisation-scoped table refers to its organisation,
-- so that deleting an organisation takes its rows with it and embeddings resolve.

create table public.biz_organizations (
  id uuid primary key default gen_random_uuid(),
  name text not null default '',
  plan_tier text not null default 'free',
  seat_limit integer not null default 1 check (seat_limit >= 0),
  status text not null default 'active',
  created_at timestamptz not null default now()
);

create table public.biz_memberships (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null default 'employee' check (role in ('owner', 'admin', 'employee')),
  status text not null default 'active' check (status in ('active', 'disabled')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (org_id, user_id)
);
create index biz_memberships_user_id_idx on public.biz_memberships (user_id, status);

create table public.biz_invites (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  email text not null,
  token text not null unique,
  role text not null default 'employee' check (role in ('owner', 'admin', 'employee')),
  expires_at timestamptz not null,
  invited_by uuid default auth.uid(),
  accepted_at timestamptz,
  created_at timestamptz not null default now()
);
create index biz_invites_org_id_idx on public.biz_invites (org_id);

create table public.biz_card_templates (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  title text not null default '',
  card_kind text not null default 'company' check (card_kind in ('company', 'event')),
  design_json jsonb not null default '{}'::jsonb,
  allowed_fields jsonb not null default '[]'::jsonb,
  created_at timestamptz not null default now()
);
create index biz_card_templates_org_id_idx on public.biz_card_templates (org_id, created_at);

create table public.biz_event_cards (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  title text not null default '',
  booth text,
  starts_at timestamptz,
  ends_at timestamptz,
  created_at timestamptz not null default now()
);
create index biz_event_cards_org_id_idx on public.biz_event_cards (org_id, created_at);

-- A kiosk exists before it is claimed: org_id stays empty until an organisation claims it.
create table public.biz_kiosks (
  id uuid primary key default gen_random_uuid(),
  org_id uuid references public.biz_organizations (id) on delete set null,
  claim_code text not null unique,
  label text,
  unit_type text,
  status text not null default 'unclaimed',
  programmed_template_id uuid references public.biz_card_templates (id) on delete set null,
  programmed_event_id uuid references public.biz_event_cards (id) on delete set null,
  playlist_json jsonb,
  last_seen_at timestamptz,
  created_at timestamptz not null default now()
);
create index biz_kiosks_org_id_idx on public.biz_kiosks (org_id, created_at);

create table public.biz_card_assignments (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  template_id uuid not null references public.biz_card_templates (id) on delete cascade,
  assignee_user_id uuid,
  kiosk_id uuid references public.biz_kiosks (id) on delete set null,
  created_at timestamptz not null default now()
);
create index biz_card_assignments_org_id_idx on public.biz_card_assignments (org_id);

create table public.biz_org_publish_policy (
  org_id uuid primary key references public.biz_organizations (id) on delete cascade,
  identity_cooldown_hours integer default 168 check (identity_cooldown_hours >= 0),
  offers_cooldown_hours integer default 24 check (offers_cooldown_hours >= 0),
  updated_at timestamptz not null default now()
);

create table public.biz_member_push_policy (
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  user_id uuid not null,
  allow_identity boolean default true,
  allow_offers boolean default true,
  allow_context boolean default true,
  updated_at timestamptz not null default now(),
  primary key (org_id, user_id)
);

create table public.biz_contacts (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  created_at timestamptz not null default now(),
  display_name text,
  phone text,
  email text,
  source text,
  offers_opt_in boolean not null default false,
  origin_key text,
  pack_json jsonb
);
create index biz_contacts_org_id_created_at_idx on public.biz_contacts (org_id, created_at desc);
create index biz_contacts_org_id_origin_key_idx on public.biz_contacts (org_id, origin_key);

create table public.biz_inbox_items (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  contact_id uuid references public.biz_contacts (id) on delete set null,
  owner_user_id uuid,
  qualification text,
  subject text,
  note text,
  created_at timestamptz not null default now()
);
create index biz_inbox_items_org_id_idx on public.biz_inbox_items (org_id);

create table public.biz_crm_outbox (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  contact_id uuid references public.biz_contacts (id) on delete set null,
  status text not null default 'pending',
  destination text not null,
  payload_json jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  exported_at timestamptz
);
create index biz_crm_outbox_pending_idx
  on public.biz_crm_outbox (org_id, status, destination, created_at);

create table public.biz_crm_jobs (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  job_kind text not null,
  status text not null,
  payload_json jsonb,
  result_json jsonb,
  started_by uuid default auth.uid(),
  finished_at timestamptz,
  created_at timestamptz not null default now()
);
create index biz_crm_jobs_org_id_idx on public.biz_crm_jobs (org_id);

create table public.biz_share_audit (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  actor_user_id uuid,
  direction text,
  share_mode text,
  peer_wyl_user_id uuid,
  created_at timestamptz not null default now()
);
create index biz_share_audit_org_id_created_at_idx on public.biz_share_audit (org_id, created_at desc);

create table public.biz_meeting_requests (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  actor_user_id uuid,
  contact_id uuid references public.biz_contacts (id) on delete set null,
  status text not null default 'requested',
  note text,
  requested_for timestamptz,
  created_at timestamptz not null default now()
);
create index biz_meeting_requests_org_id_idx on public.biz_meeting_requests (org_id);
