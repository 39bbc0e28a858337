-- What a member who is not an owner or admin may read: what their own device needs. They keep
-- their own memberships, their organisation's name and plan, its publish policy, their own
-- push policy, their own card assignments with the templates and event cards those point to,
-- their own follow-ups, and their own shares and meeting requests. The organisation's CRM
-- (contacts, outbox, jobs), its kiosks and other members' rows are for owners and admins.

-- The templates and event cards a member's assignments point to: the assigned template, and
-- what the assignment's kiosk is programmed with. Security definer, because the member cannot
-- read the kiosk itself.
create or replace function biz_private.carries_template(p_org uuid, p_template uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select biz_private.is_member(p_org) and exists (
    select 1
    from public.biz_card_assignments a
    left join public.biz_kiosks k on k.id = a.kiosk_id and k.org_id = a.org_id
    where a.org_id = p_org and a.assignee_user_id = auth.uid()
      and (a.template_id = p_template or k.programmed_template_id = p_template))
$$;

create or replace function biz_private.carries_event(p_org uuid, p_event uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select biz_private.is_member(p_org) and exists (
    select 1
    from public.biz_card_assignments a
    join public.biz_kiosks k on k.id = a.kiosk_id and k.org_id = a.org_id
    where a.org_id = p_org and a.assignee_user_id = auth.uid() and k.programmed_event_id = p_event)
$$;

revoke all on function biz_private.carries_template(uuid, uuid), biz_private.carries_event(uuid, uuid)
  from public;
grant execute on function biz_private.carries_template(uuid, uuid), biz_private.carries_event(uuid, uuid)
  to authenticated, service_role;

-- One's own row, while one is an active member of its organisation.
create or replace function biz_private.is_own(p_org uuid, p_user uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select p_user = auth.uid() and biz_private.is_member(p_org)
$$;
revoke all on function biz_private.is_own(uuid, uuid) from public;
grant execute on function biz_private.is_own(uuid, uuid) to authenticated, service_role;

drop policy biz_kiosks_read on public.biz_kiosks;
create policy biz_kiosks_read on public.biz_kiosks
  for select to authenticated using (biz_private.is_admin(org_id));

drop policy biz_contacts_read on public.biz_contacts;
create policy biz_contacts_read on public.biz_contacts
  for select to authenticated using (biz_private.is_admin(org_id));

drop policy biz_crm_jobs_read on public.biz_crm_jobs;
create policy biz_crm_jobs_read on public.biz_crm_jobs
  for select to authenticated using (biz_private.is_admin(org_id));

drop policy biz_crm_outbox_read on public.biz_crm_outbox;
create policy biz_crm_outbox_read on public.biz_crm_outbox
  for select to authenticated using (biz_private.is_admin(org_id));

drop policy biz_inbox_items_read on public.biz_inbox_items;
create policy biz_inbox_items_read on public.biz_inbox_items
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.is_own(org_id, owner_user_id));

drop policy biz_member_push_policy_read on public.biz_member_push_policy;
create policy biz_member_push_policy_read on public.biz_member_push_policy
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.is_own(org_id, user_id));

drop policy biz_card_assignments_read on public.biz_card_assignments;
create policy biz_card_assignments_read on public.biz_card_assignments
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.is_own(org_id, assignee_user_id));

drop policy biz_card_templates_read on public.biz_card_templates;
create policy biz_card_templates_read on public.biz_card_templates
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.carries_template(org_id, id));

drop policy biz_event_cards_read on public.biz_event_cards;
create policy biz_event_cards_read on public.biz_event_cards
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.carries_event(org_id, id));

drop policy biz_share_audit_read on public.biz_share_audit;
create policy biz_share_audit_read on public.biz_share_audit
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.is_own(org_id, actor_user_id));

drop policy biz_meeting_requests_read on public.biz_meeting_requests;
create policy biz_meeting_requests_read on public.biz_meeting_requests
  for select to authenticated
  using (biz_private.is_admin(org_id) or biz_private.is_own(org_id, actor_user_id));

-- Invitations stay with owners and admins. One that was accepted or has expired is history:
-- it cannot be revoked, and nobody edits an invitation after sending it (an edit could undo
-- its acceptance or its expiry).
revoke update on public.biz_invites from authenticated;

create or replace function biz_private.guard_invite_revoke() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    if old.accepted_at is not null then
      raise exception 'This invitation was already accepted' using errcode = 'PT409';
    end if;
    if old.expires_at <= now() then
      raise exception 'This invitation has expired' using errcode = 'PT409';
    end if;
  end if;
  return old;
end
$$;
create trigger biz_invites_guard_revoke before delete on public.biz_invites
  for each row execute function biz_private.guard_invite_revoke();
