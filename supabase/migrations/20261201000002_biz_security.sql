-- Who may read and write what. Row-level security decides row by row; the grants decide
-- which operations and columns the API roles may attempt at all. The hosted service no longer
-- grants new tables to the API roles on its own, so every grant is written out here, and
-- `anon` gets none: signed-out callers read nothing.

-- Membership checks for the policies. They read biz_memberships as their owner, so that a
-- policy on biz_memberships can use them without recursing into itself.
create schema if not exists biz_private;
grant usage on schema biz_private to authenticated, service_role;

create or replace function biz_private.is_member(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.biz_memberships m
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active')
$$;

create or replace function biz_private.is_admin(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.biz_memberships m
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
      and m.role in ('owner', 'admin'))
$$;

create or replace function biz_private.is_owner(p_org uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.biz_memberships m
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
      and m.role = 'owner')
$$;

revoke all on function biz_private.is_member(uuid), biz_private.is_admin(uuid),
  biz_private.is_owner(uuid) from public;
grant execute on function biz_private.is_member(uuid), biz_private.is_admin(uuid),
  biz_private.is_owner(uuid) to authenticated, service_role;

-- Projects created before the hosted service stopped granting new tables automatically hand
-- the API roles every privilege on them; start from nothing so that the grants below are all
-- there is, on old and new projects alike.
revoke all on all tables in schema public from anon, authenticated;

-- Service role: everything (it bypasses row-level security, as on the hosted service).
grant select, insert, update, delete on all tables in schema public to service_role;

-- Row-level security on every table; the policies below are the only way in.
alter table public.biz_organizations enable row level security;
alter table public.biz_memberships enable row level security;
alter table public.biz_invites enable row level security;
alter table public.biz_kiosks enable row level security;
alter table public.biz_card_templates enable row level security;
alter table public.biz_event_cards enable row level security;
alter table public.biz_card_assignments enable row level security;
alter table public.biz_org_publish_policy enable row level security;
alter table public.biz_member_push_policy enable row level security;
alter table public.biz_contacts enable row level security;
alter table public.biz_inbox_items enable row level security;
alter table public.biz_crm_outbox enable row level security;
alter table public.biz_crm_jobs enable row level security;
alter table public.biz_share_audit enable row level security;
alter table public.biz_meeting_requests enable row level security;

-- Organisations: members read their organisation; changes go through the service role.
grant select on public.biz_organizations to authenticated;
create policy biz_organizations_read on public.biz_organizations
  for select to authenticated using (biz_private.is_member(id));

-- Memberships: everyone reads their own; owners and admins read the organisation's roster and
-- change role and status, nothing else.
grant select on public.biz_memberships to authenticated;
grant update (role, status) on public.biz_memberships to authenticated;
create policy biz_memberships_read on public.biz_memberships
  for select to authenticated
  using (user_id = auth.uid() or biz_private.is_admin(org_id));
create policy biz_memberships_admin_update on public.biz_memberships
  for update to authenticated
  using (biz_private.is_admin(org_id)) with check (biz_private.is_admin(org_id));

-- Only an owner may make or unmake an owner, and no change may leave an organisation without
-- an active owner. Requests without a user (the service role, the database owner) are trusted.
create or replace function biz_private.guard_membership_change() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  new.updated_at := now();
  if auth.uid() is not null
     and (old.role = 'owner' or new.role = 'owner')
     and (new.role is distinct from old.role or new.status is distinct from old.status)
     and not biz_private.is_owner(old.org_id) then
    raise exception 'Only an owner can change an owner''s membership' using errcode = '42501';
  end if;
  if old.role = 'owner' and old.status = 'active'
     and (new.role <> 'owner' or new.status <> 'active')
     and not exists (
       select 1 from public.biz_memberships m
       where m.org_id = old.org_id and m.id <> old.id and m.role = 'owner' and m.status = 'active') then
    raise exception 'An organisation needs an active owner' using errcode = 'PT409';
  end if;
  return new;
end
$$;
create trigger biz_memberships_guard before update on public.biz_memberships
  for each row execute function biz_private.guard_membership_change();

-- Invitations: owners and admins of the organisation; an owner invitation needs an owner.
grant select, insert, update, delete on public.biz_invites to authenticated;
create policy biz_invites_admin on public.biz_invites
  for all to authenticated
  using (biz_private.is_admin(org_id))
  with check (biz_private.is_admin(org_id) and (role <> 'owner' or biz_private.is_owner(org_id)));

-- Organisation-scoped tables that members read and only owners and admins write.
do $$
declare
  t text;
begin
  foreach t in array array['biz_kiosks', 'biz_card_templates', 'biz_event_cards',
                           'biz_card_assignments', 'biz_org_publish_policy',
                           'biz_member_push_policy', 'biz_contacts', 'biz_inbox_items',
                           'biz_crm_jobs']
  loop
    execute format('grant select, insert, update, delete on public.%I to authenticated', t);
    execute format('create policy %I on public.%I for select to authenticated '
                   'using (biz_private.is_member(org_id))', t || '_read', t);
    execute format('create policy %I on public.%I for insert to authenticated '
                   'with check (biz_private.is_admin(org_id))', t || '_admin_insert', t);
    execute format('create policy %I on public.%I for update to authenticated '
                   'using (biz_private.is_admin(org_id)) with check (biz_private.is_admin(org_id))',
                   t || '_admin_update', t);
    execute format('create policy %I on public.%I for delete to authenticated '
                   'using (biz_private.is_admin(org_id))', t || '_admin_delete', t);
  end loop;
end
$$;

-- CRM outbox: members read; owners and admins mark rows exported. Rows are written by the
-- service role (the producers of the outbox run server-side).
grant select on public.biz_crm_outbox to authenticated;
grant update (status, exported_at) on public.biz_crm_outbox to authenticated;
create policy biz_crm_outbox_read on public.biz_crm_outbox
  for select to authenticated using (biz_private.is_member(org_id));
create policy biz_crm_outbox_admin_update on public.biz_crm_outbox
  for update to authenticated
  using (biz_private.is_admin(org_id)) with check (biz_private.is_admin(org_id));

-- Share audit and meeting requests: members read their organisation's rows and record their
-- own events; nobody edits history.
grant select, insert on public.biz_share_audit, public.biz_meeting_requests to authenticated;
create policy biz_share_audit_read on public.biz_share_audit
  for select to authenticated using (biz_private.is_member(org_id));
create policy biz_share_audit_own_insert on public.biz_share_audit
  for insert to authenticated
  with check (biz_private.is_member(org_id) and actor_user_id = auth.uid());
create policy biz_meeting_requests_read on public.biz_meeting_requests
  for select to authenticated using (biz_private.is_member(org_id));
create policy biz_meeting_requests_own_insert on public.biz_meeting_requests
  for insert to authenticated
  with check (biz_private.is_member(org_id) and actor_user_id = auth.uid());
