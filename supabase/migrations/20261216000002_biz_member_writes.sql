-- What a member's own session may write. Members record their shares and meeting requests (the
-- mobile side does), and the scoreboard ranks members by those rows; so the backend stamps them,
-- checks their values and budgets how many one member adds an hour. Requests without a user
-- (the service role: server-side producers, imports) are trusted with their own values.

-- Texts stay short enough to show in a list line.
alter table public.biz_share_audit
  add constraint biz_share_audit_direction_length check (char_length(direction) <= 32) not valid,
  add constraint biz_share_audit_share_mode_length check (char_length(share_mode) <= 200) not valid;
alter table public.biz_meeting_requests
  add constraint biz_meeting_requests_status_length check (char_length(status) <= 32) not valid,
  add constraint biz_meeting_requests_note_length check (char_length(note) <= 2000) not valid;
alter table public.biz_inbox_items
  add constraint biz_inbox_items_text_length check (
    char_length(qualification) <= 64 and char_length(subject) <= 500 and char_length(note) <= 4000) not valid;
do $$
declare
  c record;
begin
  for c in
    select conrelid::regclass as tab, conname from pg_constraint
    where contype = 'c' and not convalidated and connamespace = 'public'::regnamespace
      and conname in ('biz_share_audit_direction_length', 'biz_share_audit_share_mode_length',
                      'biz_meeting_requests_status_length', 'biz_meeting_requests_note_length',
                      'biz_inbox_items_text_length')
  loop
    begin
      execute format('alter table %s validate constraint %I', c.tab, c.conname);
    exception when check_violation then
      raise warning 'Existing rows of % break % (text too long); new rows are checked, shorten these '
                    'and run: alter table % validate constraint %', c.tab, c.conname, c.tab, c.conname;
    end;
  end loop;
end
$$;

-- A share goes out ("outbound") or comes in ("inbound"); its mode is one or more of the ways a
-- card is handed over, comma-separated ("qr, printed"). Either may be missing.
create or replace function biz_private.stamp_share_audit() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    new.actor_user_id := auth.uid();
    new.created_at := now();
    if new.direction is not null and new.direction not in ('inbound', 'outbound') then
      raise exception 'direction must be inbound or outbound' using errcode = '23514';
    end if;
    if new.share_mode is not null and not (
         string_to_array(replace(new.share_mode, ' ', ''), ',') <@ array['nfc', 'qr', 'link', 'printed']
         and btrim(new.share_mode) <> '') then
      raise exception 'share_mode must list nfc, qr, link or printed' using errcode = '23514';
    end if;
  end if;
  return new;
end
$$;

create or replace function biz_private.stamp_meeting_request() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    new.actor_user_id := auth.uid();
    new.created_at := now();
    new.status := 'requested';
  end if;
  return new;
end
$$;
create trigger biz_meeting_requests_stamp before insert on public.biz_meeting_requests
  for each row execute function biz_private.stamp_meeting_request();

-- Per member and hour, at most 500 rows of each table: a phone that syncs a day offline at a
-- fair posts a few hundred at once. Counted after the statement, so that one request over the
-- budget is refused as a whole and writes nothing; one member's requests take turns.
create index biz_share_audit_actor_created_at_idx on public.biz_share_audit (actor_user_id, created_at);
create index biz_meeting_requests_actor_created_at_idx on public.biz_meeting_requests (actor_user_id, created_at);

create or replace function biz_private.member_insert_budget() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  v_user uuid := auth.uid();
  v_count bigint;
begin
  if v_user is null then
    return null;
  end if;
  perform pg_advisory_xact_lock(hashtext(tg_table_name), hashtext(v_user::text));
  if tg_table_name = 'biz_share_audit' then
    select count(*) into v_count from public.biz_share_audit a
     where a.actor_user_id = v_user and a.created_at > now() - interval '1 hour';
  else
    select count(*) into v_count from public.biz_meeting_requests r
     where r.actor_user_id = v_user and r.created_at > now() - interval '1 hour';
  end if;
  if v_count > 500 then
    raise exception 'Too many rows recorded in the last hour; try again later' using errcode = 'PT429';
  end if;
  return null;
end
$$;
create trigger biz_share_audit_budget after insert on public.biz_share_audit
  for each statement execute function biz_private.member_insert_budget();
create trigger biz_meeting_requests_budget after insert on public.biz_meeting_requests
  for each statement execute function biz_private.member_insert_budget();

-- A follow-up's owner is a member of its organisation (of any membership status), as the other
-- references to members are. Checked for signed-in writers; server-side producers may name a
-- person who is not (yet) a member.
create or replace function biz_private.check_inbox_owner() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if auth.uid() is not null and new.owner_user_id is not null
     and (tg_op = 'INSERT' or new.owner_user_id is distinct from old.owner_user_id
          or new.org_id is distinct from old.org_id)
     and not exists (select 1 from public.biz_memberships m
                     where m.org_id = new.org_id and m.user_id = new.owner_user_id) then
    raise exception 'owner_user_id is not a member of this organisation' using errcode = '23503';
  end if;
  return new;
end
$$;
create trigger biz_inbox_items_owner_in_org before insert or update on public.biz_inbox_items
  for each row execute function biz_private.check_inbox_owner();

-- Who started a CRM job is the caller, and stays so.
create or replace function biz_private.stamp_crm_job() returns trigger
language plpgsql set search_path = '' as $$
begin
  if auth.uid() is not null then
    new.started_by := case when tg_op = 'INSERT' then auth.uid() else old.started_by end;
  end if;
  return new;
end
$$;
create trigger biz_crm_jobs_stamp before insert or update on public.biz_crm_jobs
  for each row execute function biz_private.stamp_crm_job();

-- A kiosk's last_seen_at is its own check-in (written by the service role). A member's session
-- only marks it seen by programming it, with the backend's clock, and sets no status but the
-- ones claiming and programming set.
create or replace function biz_private.guard_kiosk_update() returns trigger
language plpgsql set search_path = '' as $$
begin
  if current_user in ('anon', 'authenticated') then
    if new.status is distinct from old.status and new.status not in ('claimed', 'programmed') then
      raise exception 'A kiosk''s status is claimed or programmed' using errcode = '23514';
    end if;
    if new.last_seen_at is distinct from old.last_seen_at then
      new.last_seen_at := case when new.status = 'programmed' then now() else old.last_seen_at end;
    end if;
  end if;
  return new;
end
$$;
create trigger biz_kiosks_guard_update before update on public.biz_kiosks
  for each row execute function biz_private.guard_kiosk_update();
