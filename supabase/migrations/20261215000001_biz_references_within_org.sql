-- A row that points at another row points inside its own organisation. Each such reference
-- carries the organisation id with it and refers to (org_id, id) of its target, so an id from
-- another organisation is refused exactly like an id that does not exist at all.

alter table public.biz_card_templates add constraint biz_card_templates_org_id_id_key unique (org_id, id);
alter table public.biz_event_cards add constraint biz_event_cards_org_id_id_key unique (org_id, id);
alter table public.biz_kiosks add constraint biz_kiosks_org_id_id_key unique (org_id, id);
alter table public.biz_contacts add constraint biz_contacts_org_id_id_key unique (org_id, id);

-- What a kiosk shows belongs to the organisation that holds it: an unclaimed kiosk shows
-- nothing of anyone's, and a kiosk that changes hands (claimed, or released when its
-- organisation goes) loses what it was programmed with.
alter table public.biz_kiosks
  drop constraint if exists biz_kiosks_programmed_template_id_fkey,
  drop constraint if exists biz_kiosks_programmed_event_id_fkey,
  add constraint biz_kiosks_programmed_template_in_org foreign key (org_id, programmed_template_id)
    references public.biz_card_templates (org_id, id) on delete set null (programmed_template_id) not valid,
  add constraint biz_kiosks_programmed_event_in_org foreign key (org_id, programmed_event_id)
    references public.biz_event_cards (org_id, id) on delete set null (programmed_event_id) not valid,
  add constraint biz_kiosks_programmed_when_held
    check (org_id is not null or (programmed_template_id is null and programmed_event_id is null)) not valid;

create or replace function biz_private.clear_programming_on_new_holder() returns trigger
language plpgsql set search_path = '' as $$
begin
  if new.org_id is distinct from old.org_id then
    new.programmed_template_id := null;
    new.programmed_event_id := null;
  end if;
  return new;
end
$$;
create trigger biz_kiosks_clear_programming before update of org_id on public.biz_kiosks
  for each row execute function biz_private.clear_programming_on_new_holder();

-- An assignment gives one of the organisation's templates to one of its members, optionally
-- for one of its kiosks. template_id is a uuid column: the console sends the id as JSON text,
-- which the API casts, so the reference is checked like any other.
alter table public.biz_card_assignments
  drop constraint if exists biz_card_assignments_template_id_fkey,
  drop constraint if exists biz_card_assignments_kiosk_id_fkey,
  add constraint biz_card_assignments_template_in_org foreign key (org_id, template_id)
    references public.biz_card_templates (org_id, id) on delete cascade not valid,
  add constraint biz_card_assignments_kiosk_in_org foreign key (org_id, kiosk_id)
    references public.biz_kiosks (org_id, id) on delete set null (kiosk_id) not valid,
  add constraint biz_card_assignments_assignee_in_org foreign key (org_id, assignee_user_id)
    references public.biz_memberships (org_id, user_id) on delete cascade not valid;

-- A push policy is about a member of the organisation (of any membership status).
alter table public.biz_member_push_policy
  add constraint biz_member_push_policy_member_in_org foreign key (org_id, user_id)
    references public.biz_memberships (org_id, user_id) on delete cascade not valid;

-- Follow-ups, meeting requests and outbox rows are about the organisation's own contacts.
alter table public.biz_inbox_items
  drop constraint if exists biz_inbox_items_contact_id_fkey,
  add constraint biz_inbox_items_contact_in_org foreign key (org_id, contact_id)
    references public.biz_contacts (org_id, id) on delete set null (contact_id) not valid;
alter table public.biz_meeting_requests
  drop constraint if exists biz_meeting_requests_contact_id_fkey,
  add constraint biz_meeting_requests_contact_in_org foreign key (org_id, contact_id)
    references public.biz_contacts (org_id, id) on delete set null (contact_id) not valid;
alter table public.biz_crm_outbox
  drop constraint if exists biz_crm_outbox_contact_id_fkey,
  add constraint biz_crm_outbox_contact_in_org foreign key (org_id, contact_id)
    references public.biz_contacts (org_id, id) on delete set null (contact_id) not valid;

-- The constraints above hold for every row written from now on. Rows a project already holds
-- are checked here too; a project that has rows pointing across organisations keeps them and
-- is told which constraint they break, instead of failing the whole migration.
do $$
declare
  c record;
begin
  for c in
    select conrelid::regclass as tab, conname
    from pg_constraint
    where contype in ('f', 'c') and not convalidated and connamespace = 'public'::regnamespace
      and conname in ('biz_kiosks_programmed_template_in_org', 'biz_kiosks_programmed_event_in_org',
                      'biz_kiosks_programmed_when_held',
                      'biz_card_assignments_template_in_org', 'biz_card_assignments_kiosk_in_org',
                      'biz_card_assignments_assignee_in_org', 'biz_member_push_policy_member_in_org',
                      'biz_inbox_items_contact_in_org', 'biz_meeting_requests_contact_in_org',
                      'biz_crm_outbox_contact_in_org')
  loop
    begin
      execute format('alter table %s validate constraint %I', c.tab, c.conname);
    exception when foreign_key_violation or check_violation then
      raise warning 'Existing rows of % break % (they point into another organisation); '
                    'new rows are checked, fix these and run: alter table % validate constraint %',
        c.tab, c.conname, c.tab, c.conname;
    end;
  end loop;
end
$$;
