-- Contact batches that a retry may send twice. A client that lost the answer to a batch (a
-- dropped connection, a gateway timeout) cannot know whether it was written; it sends the batch
-- again with the key it chose for it. A key seen in the last day answers what its first call
-- answered and writes nothing.
create table biz_private.applied_batches (
  batch_key uuid primary key,
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  applied_by uuid,
  result jsonb not null,
  applied_at timestamptz not null default now()
);
create index applied_batches_applied_at_idx on biz_private.applied_batches (applied_at);
revoke all on biz_private.applied_batches from public, anon, authenticated;

-- The recorded answer of p_key, or null when the key is new. Holds the key's lock until the end
-- of the transaction, so a retry that overtakes its first call waits for it and then sees its
-- answer instead of writing the batch a second time.
create or replace function biz_private.recorded_batch(p_org uuid, p_key uuid) returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_org uuid;
  v_result jsonb;
begin
  if p_key is null then
    raise exception 'p_batch_key is required' using errcode = '22023';
  end if;
  perform pg_advisory_xact_lock(hashtextextended(p_key::text, 71));
  select b.org_id, b.result into v_org, v_result
  from biz_private.applied_batches b
  where b.batch_key = p_key and b.applied_at > now() - interval '1 day';
  if v_org is not null and v_org <> p_org then
    raise exception 'batch key belongs to another organisation' using errcode = '22023';
  end if;
  return v_result;
end
$$;

create or replace function biz_private.record_batch(p_org uuid, p_key uuid, p_result jsonb) returns void
language sql volatile security definer set search_path = '' as $$
  delete from biz_private.applied_batches where applied_at <= now() - interval '1 day';
  insert into biz_private.applied_batches (batch_key, org_id, applied_by, result)
  values (p_key, p_org, auth.uid(), p_result);
$$;
revoke all on function biz_private.recorded_batch(uuid, uuid), biz_private.record_batch(uuid, uuid, jsonb)
  from public;

-- As biz_write_kiosk_contacts(p_org, p_rows), once per batch key.
create or replace function public.biz_write_kiosk_contacts(p_org uuid, p_rows jsonb, p_batch_key uuid)
returns table (row_index integer, matches integer)
language plpgsql volatile security definer set search_path = '' as $$
#variable_conflict use_column
declare
  v_result jsonb;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_batch_key);
  if v_result is null then
    select coalesce(jsonb_agg(jsonb_build_object('row_index', w.row_index, 'matches', w.matches)), '[]'::jsonb)
    into v_result
    from public.biz_write_kiosk_contacts(p_org, p_rows) w;
    perform biz_private.record_batch(p_org, p_batch_key, v_result);
  end if;
  return query
  select x.row_index, x.matches from jsonb_to_recordset(v_result) as x(row_index integer, matches integer);
end
$$;
revoke all on function public.biz_write_kiosk_contacts(uuid, jsonb, uuid) from public, anon;
grant execute on function public.biz_write_kiosk_contacts(uuid, jsonb, uuid) to authenticated, service_role;

-- Inserts the contact rows of one CSV batch, in order, once per batch key: how many rows the
-- batch inserted. Only the columns a CSV import fills are read; org_id is p_org. One call is one
-- statement, so a refused row writes nothing of the batch.
create or replace function public.biz_insert_contacts(p_org uuid, p_rows jsonb, p_batch_key uuid)
returns integer
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
  v_count integer;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception 'p_rows must be a JSON array of contact rows' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(p_rows) e where jsonb_typeof(e) <> 'object') then
    raise exception 'every contact row must be a JSON object' using errcode = '22023';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_batch_key);
  if v_result is not null then
    return (v_result ->> 'inserted')::integer;
  end if;
  insert into public.biz_contacts (org_id, created_at, source, display_name, phone, email)
  select p_org, clock_timestamp(), r.value ->> 'source', r.value ->> 'display_name', r.value ->> 'phone',
         r.value ->> 'email'
  from jsonb_array_elements(p_rows) with ordinality r
  order by r.ordinality;
  get diagnostics v_count = row_count;
  perform biz_private.record_batch(p_org, p_batch_key, jsonb_build_object('inserted', v_count));
  return v_count;
end
$$;
revoke all on function public.biz_insert_contacts(uuid, jsonb, uuid) from public, anon;
grant execute on function public.biz_insert_contacts(uuid, jsonb, uuid) to authenticated, service_role;
