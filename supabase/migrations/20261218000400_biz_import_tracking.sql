-- Imports that can be checked before they write and undone afterwards. A checked import runs as
-- one job record: it is opened before the first write, every batch of new contacts and of
-- filled fields is recorded in it, and it is closed with its counts. Its payload_json keeps
--   file     the imported file's name
--   created  one {id, sig} per contact it created; sig is the contact's fingerprint right
--            after the insert, so an undo can tell a contact that was changed since
--   filled   one {id, field, value} per empty field it filled in an existing contact
-- The undo deletes exactly those contacts and clears exactly those fields, except where they no
-- longer hold what the import wrote.

-- The forms duplicates are compared in: e-mail trimmed and lower-case; phone as its digits, with
-- a leading + kept. Empty forms match nothing.
create or replace function biz_private.normal_email(p_email text) returns text
language sql immutable set search_path = '' as $$
  select nullif(lower(btrim(p_email)), '')
$$;

create or replace function biz_private.normal_phone(p_phone text) returns text
language sql immutable set search_path = '' as $$
  select case when d = '' then null
              when left(btrim(p_phone), 1) = '+' then '+' || d
              else d end
  from (select regexp_replace(coalesce(p_phone, ''), '[^0-9]', '', 'g') as d) n
$$;

create or replace function biz_private.contact_sig(c public.biz_contacts) returns text
language sql stable set search_path = '' as $$
  select md5(jsonb_build_array(c.display_name, c.phone, c.email, c.source, c.offers_opt_in,
                               c.origin_key, c.pack_json)::text)
$$;
revoke all on function biz_private.contact_sig(public.biz_contacts) from public;

-- For one batch of import rows ({email, phone} each, in file order): the rows that match an
-- existing contact of the organisation, each with the oldest such contact. A row matches by its
-- e-mail first, then by its phone.
create or replace function public.biz_crm_match_contacts(p_org uuid, p_rows jsonb)
returns table (row_index integer, contact_id uuid)
language plpgsql stable security definer set search_path = '' as $$
#variable_conflict use_column
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception 'p_rows must be a JSON array' using errcode = '22023';
  end if;
  if jsonb_array_length(p_rows) > 5000 then
    raise exception 'at most 5000 rows per call' using errcode = '22023';
  end if;
  -- The organisation's contacts are read once per call, not once per row.
  return query
  with wanted as (
    select (r.ordinality - 1)::integer as row_index,
           biz_private.normal_email(r.value ->> 'email') as email,
           biz_private.normal_phone(r.value ->> 'phone') as phone
    from jsonb_array_elements(p_rows) with ordinality r
    where jsonb_typeof(r.value) = 'object'
  ),
  known as (
    select c.id, c.created_at, biz_private.normal_email(c.email) as email,
           biz_private.normal_phone(c.phone) as phone
    from public.biz_contacts c
    where c.org_id = p_org
  ),
  by_email as (
    select distinct on (k.email) k.email, k.id from known k
    where k.email is not null order by k.email, k.created_at, k.id
  ),
  by_phone as (
    select distinct on (k.phone) k.phone, k.id from known k
    where k.phone is not null order by k.phone, k.created_at, k.id
  )
  select w.row_index, coalesce(e.id, p.id)
  from wanted w
  left join by_email e on e.email = w.email
  left join by_phone p on p.phone = w.phone
  where e.id is not null or p.id is not null
  order by w.row_index;
end
$$;

-- Opens the job record of a checked import: its id.
create or replace function public.biz_crm_begin_import(p_org uuid, p_file text)
returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_job uuid;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  insert into public.biz_crm_jobs (org_id, job_kind, status, payload_json, started_by)
  values (p_org, 'import', 'running',
          jsonb_build_object('file', coalesce(p_file, ''), 'created', '[]'::jsonb, 'filled', '[]'::jsonb),
          auth.uid())
  returning id into v_job;
  return v_job;
end
$$;

-- The job of p_org with id p_job that is still running, locked; otherwise an error.
create or replace function biz_private.running_import(p_org uuid, p_job uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform 1 from public.biz_crm_jobs j
  where j.id = p_job and j.org_id = p_org and j.job_kind = 'import' and j.status = 'running'
  for update;
  if not found then
    raise exception 'No running import with this id' using errcode = '22023';
  end if;
end
$$;
revoke all on function biz_private.running_import(uuid, uuid) from public;

-- Inserts one batch of new contacts for the running import p_job, once per batch key: the new
-- contacts' ids in row order. The ids and fingerprints go into the job record.
create or replace function public.biz_crm_import_contacts(p_org uuid, p_job uuid, p_rows jsonb, p_batch_key uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array'
     or exists (select 1 from jsonb_array_elements(p_rows) e where jsonb_typeof(e) <> 'object') then
    raise exception 'p_rows must be a JSON array of contact rows' using errcode = '22023';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_batch_key);
  if v_result is not null then
    return v_result;
  end if;
  perform biz_private.running_import(p_org, p_job);
  with inserted as (
    insert into public.biz_contacts (org_id, created_at, source, display_name, phone, email)
    select p_org, clock_timestamp(), 'csv_import', nullif(r.value ->> 'display_name', ''),
           nullif(r.value ->> 'phone', ''), nullif(r.value ->> 'email', '')
    from jsonb_array_elements(p_rows) with ordinality r
    order by r.ordinality
    returning *
  )
  select coalesce(jsonb_agg(jsonb_build_object('id', i.id, 'sig', biz_private.contact_sig(i))
                            order by i.created_at, i.id), '[]'::jsonb)
  into v_result
  from inserted i;
  update public.biz_crm_jobs j
  set payload_json = jsonb_set(j.payload_json, '{created}', (j.payload_json -> 'created') || v_result)
  where j.id = p_job;
  v_result := coalesce((select jsonb_agg(e -> 'id') from jsonb_array_elements(v_result) e), '[]'::jsonb);
  perform biz_private.record_batch(p_org, p_batch_key, v_result);
  return v_result;
end
$$;

-- Fills the empty fields (null or blank) of existing contacts for the running import p_job,
-- once per batch key. Each row is {contact_id, display_name, phone, email}; a field is only
-- written where the contact has none. Answers {contacts, fields}: the contacts that got a field
-- and the fields written; each written field goes into the job record.
create or replace function public.biz_crm_fill_contacts(p_org uuid, p_job uuid, p_rows jsonb, p_batch_key uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
  v_filled jsonb := '[]'::jsonb;
  v_row jsonb;
  v_contact public.biz_contacts;
  v_field text;
  v_value text;
  v_current text;
  v_contacts integer := 0;
  v_any boolean;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array'
     or exists (select 1 from jsonb_array_elements(p_rows) e where jsonb_typeof(e) <> 'object') then
    raise exception 'p_rows must be a JSON array of fill rows' using errcode = '22023';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_batch_key);
  if v_result is not null then
    return v_result;
  end if;
  perform biz_private.running_import(p_org, p_job);
  for v_row in select e from jsonb_array_elements(p_rows) e loop
    select * into v_contact from public.biz_contacts c
    where c.org_id = p_org and c.id = (v_row ->> 'contact_id')::uuid
    for update;
    continue when not found;
    v_any := false;
    foreach v_field in array array['display_name', 'phone', 'email'] loop
      v_value := nullif(btrim(v_row ->> v_field), '');
      v_current := to_jsonb(v_contact) ->> v_field;
      if v_value is not null and coalesce(btrim(v_current), '') = '' then
        v_any := true;
        v_filled := v_filled || jsonb_build_object('id', v_contact.id, 'field', v_field, 'value', v_value);
        v_contact := jsonb_populate_record(v_contact, jsonb_build_object(v_field, v_value));
      end if;
    end loop;
    if v_any then
      update public.biz_contacts c
      set display_name = v_contact.display_name, phone = v_contact.phone, email = v_contact.email
      where c.id = v_contact.id;
      v_contacts := v_contacts + 1;
    end if;
  end loop;
  update public.biz_crm_jobs j
  set payload_json = jsonb_set(j.payload_json, '{filled}', (j.payload_json -> 'filled') || v_filled)
  where j.id = p_job;
  v_result := jsonb_build_object('contacts', v_contacts, 'fields', jsonb_array_length(v_filled));
  perform biz_private.record_batch(p_org, p_batch_key, v_result);
  return v_result;
end
$$;

-- Closes the running import p_job with its status ('done' or 'cancelled') and counts.
create or replace function public.biz_crm_finish_import(p_org uuid, p_job uuid, p_status text, p_result jsonb)
returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if p_status not in ('done', 'cancelled', 'failed') then
    raise exception 'status must be done, cancelled or failed' using errcode = '22023';
  end if;
  if jsonb_typeof(p_result) is distinct from 'object' then
    raise exception 'p_result must be a JSON object' using errcode = '22023';
  end if;
  perform biz_private.running_import(p_org, p_job);
  update public.biz_crm_jobs j
  set status = p_status, result_json = p_result, finished_at = now()
  where j.id = p_job;
end
$$;

-- Undoes the import p_job in one transaction: deletes the contacts it created and clears the
-- fields it filled, keeping every contact that changed since (counted once in kept). The job
-- record is marked undone with what the undo did; a second undo is refused.
create or replace function public.biz_crm_undo_import(p_org uuid, p_job uuid)
returns table (removed integer, cleared integer, kept integer)
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_payload jsonb;
  v_status text;
  v_removed integer := 0;
  v_cleared integer := 0;
  v_kept integer := 0;
  v_filled_kept integer := 0;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  select j.payload_json, j.status into v_payload, v_status
  from public.biz_crm_jobs j
  where j.id = p_job and j.org_id = p_org and j.job_kind = 'import'
  for update;
  if not found or jsonb_typeof(v_payload -> 'created') is distinct from 'array' then
    raise exception 'No import with this id can be undone' using errcode = '22023';
  end if;
  if v_status = 'undone' then
    raise exception 'This import was already undone' using errcode = '55000';
  end if;
  if v_status = 'running' then
    raise exception 'This import is still running' using errcode = '55000';
  end if;

  create temporary table pg_temp.undo_created on commit drop as
  select (e ->> 'id')::uuid as id, e ->> 'sig' as sig
  from jsonb_array_elements(v_payload -> 'created') e;
  create temporary table pg_temp.undo_filled on commit drop as
  select (e ->> 'id')::uuid as id, e ->> 'field' as field, e ->> 'value' as value
  from jsonb_array_elements(coalesce(v_payload -> 'filled', '[]'::jsonb)) e
  where e ->> 'field' in ('display_name', 'phone', 'email');

  -- A created contact that no longer has its fingerprint was changed since: it stays.
  with gone as (
    delete from public.biz_contacts c
    using pg_temp.undo_created u
    where c.org_id = p_org and c.id = u.id and biz_private.contact_sig(c) = u.sig
    returning c.id
  )
  select count(*) into v_removed from gone;
  select count(*) into v_kept
  from pg_temp.undo_created u join public.biz_contacts c on c.id = u.id and c.org_id = p_org;

  -- A filled field is cleared only while it still holds what the import wrote; a contact with a
  -- filled field that holds something else now was changed since and counts as kept.
  select count(*) filter (where to_jsonb(c) ->> f.field = f.value),
         count(distinct f.id) filter (where (to_jsonb(c) ->> f.field) is distinct from f.value)
  into v_cleared, v_filled_kept
  from pg_temp.undo_filled f join public.biz_contacts c on c.id = f.id and c.org_id = p_org;
  update public.biz_contacts c set
    display_name = case when exists (select 1 from pg_temp.undo_filled f where f.id = c.id
                                       and f.field = 'display_name' and f.value = c.display_name)
                        then null else c.display_name end,
    phone = case when exists (select 1 from pg_temp.undo_filled f where f.id = c.id
                                and f.field = 'phone' and f.value = c.phone)
                 then null else c.phone end,
    email = case when exists (select 1 from pg_temp.undo_filled f where f.id = c.id
                                and f.field = 'email' and f.value = c.email)
                 then null else c.email end
  where c.org_id = p_org and c.id in (select f.id from pg_temp.undo_filled f);
  v_kept := v_kept + v_filled_kept;

  update public.biz_crm_jobs j
  set status = 'undone',
      result_json = coalesce(j.result_json, '{}'::jsonb)
        || jsonb_build_object('undo', jsonb_build_object('removed', v_removed, 'cleared', v_cleared,
                                                         'kept', v_kept, 'by', auth.uid(), 'at', now()))
  where j.id = p_job;
  return query select v_removed, v_cleared, v_kept;
end
$$;

-- The organisation's 20 most recent imports and ingests: file(s), who started them (e-mail),
-- when, counts and status. The undo data in payload_json stays on the server.
create or replace function public.biz_crm_recent_jobs(p_org uuid)
returns table (id uuid, files text, started_by_email text, created_at timestamptz, finished_at timestamptz,
               status text, result_json jsonb, undoable boolean)
language plpgsql stable security definer set search_path = '' as $$
#variable_conflict use_column
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
  select j.id,
         case when jsonb_typeof(j.payload_json -> 'files') = 'array'
              then (select string_agg(f, ', ') from jsonb_array_elements_text(j.payload_json -> 'files') f)
              else j.payload_json ->> 'file' end,
         u.email::text, j.created_at, j.finished_at, j.status, j.result_json,
         jsonb_typeof(j.payload_json -> 'created') = 'array' and j.status in ('done', 'cancelled', 'failed')
  from public.biz_crm_jobs j
  left join auth.users u on u.id = j.started_by
  where j.org_id = p_org and j.job_kind = 'import'
  order by j.created_at desc, j.id desc
  limit 20;
end
$$;

revoke all on function biz_private.normal_email(text), biz_private.normal_phone(text) from public;
revoke all on function public.biz_crm_match_contacts(uuid, jsonb), public.biz_crm_begin_import(uuid, text),
  public.biz_crm_import_contacts(uuid, uuid, jsonb, uuid), public.biz_crm_fill_contacts(uuid, uuid, jsonb, uuid),
  public.biz_crm_finish_import(uuid, uuid, text, jsonb), public.biz_crm_undo_import(uuid, uuid),
  public.biz_crm_recent_jobs(uuid) from public, anon;
grant execute on function public.biz_crm_match_contacts(uuid, jsonb), public.biz_crm_begin_import(uuid, text),
  public.biz_crm_import_contacts(uuid, uuid, jsonb, uuid), public.biz_crm_fill_contacts(uuid, uuid, jsonb, uuid),
  public.biz_crm_finish_import(uuid, uuid, text, jsonb), public.biz_crm_undo_import(uuid, uuid),
  public.biz_crm_recent_jobs(uuid) to authenticated, service_role;
