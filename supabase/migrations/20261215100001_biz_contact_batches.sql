-- Contacts written many at a time: kiosk bins and CSV files arrive in batches of a few hundred
-- rows, one request each.

-- Rows inserted by one statement share now(); a per-row clock keeps "newest first" in the order
-- the rows were written.
alter table public.biz_contacts alter column created_at set default clock_timestamp();

-- Writes kiosk contact rows of one organisation in the order given, each as a single line of
-- a bin file is written: a row with an origin key updates the one contact of the organisation
-- that has that key (only the members the row carries), or inserts a new contact when none
-- has it; a row without an origin key is inserted. A key that several contacts share is left
-- alone: that row is not written and comes back with its index (from 0) and the number of
-- contacts that have the key. The rows' own org_id members are not read.
-- Every row read or written belongs to p_org, so the contacts' row-level security (owners and
-- admins of the organisation read, insert and update) comes down to one check of the caller,
-- made here once for the batch instead of several times a row. One call is one statement, so
-- a failure writes nothing of the batch.
create or replace function public.biz_write_kiosk_contacts(p_org uuid, p_rows jsonb)
returns table (row_index integer, matches integer)
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_row jsonb;
  v_index integer;
  v_key text;
  v_ids uuid[];
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception 'p_rows must be a JSON array of contact rows' using errcode = '22023';
  end if;
  for v_row, v_index in
    select r.value, (r.ordinality - 1)::integer from jsonb_array_elements(p_rows) with ordinality r
  loop
    if jsonb_typeof(v_row) is distinct from 'object' then
      raise exception 'contact row % is not a JSON object', v_index using errcode = '22023';
    end if;
    v_key := v_row ->> 'origin_key';
    v_ids := null;
    if v_key is not null then
      select array_agg(c.id) into v_ids
      from public.biz_contacts c
      where c.org_id = p_org and c.origin_key = v_key;
    end if;

    if cardinality(v_ids) > 1 then
      row_index := v_index;
      matches := cardinality(v_ids);
      return next;
    elsif cardinality(v_ids) = 1 then
      update public.biz_contacts c set
        source = case when v_row ? 'source' then v_row ->> 'source' else c.source end,
        display_name = case when v_row ? 'display_name' then v_row ->> 'display_name' else c.display_name end,
        phone = case when v_row ? 'phone' then v_row ->> 'phone' else c.phone end,
        email = case when v_row ? 'email' then v_row ->> 'email' else c.email end,
        pack_json = case when v_row ? 'pack_json' then nullif(v_row -> 'pack_json', 'null'::jsonb)
                         else c.pack_json end,
        offers_opt_in = case when v_row ? 'offers_opt_in' then (v_row ->> 'offers_opt_in')::boolean
                             else c.offers_opt_in end,
        origin_key = v_key
      where c.id = v_ids[1];
    else
      insert into public.biz_contacts
        (org_id, created_at, source, display_name, phone, email, pack_json, offers_opt_in, origin_key)
      values (p_org, clock_timestamp(), v_row ->> 'source', v_row ->> 'display_name', v_row ->> 'phone',
              v_row ->> 'email', nullif(v_row -> 'pack_json', 'null'::jsonb),
              coalesce((v_row ->> 'offers_opt_in')::boolean, false), v_key);
    end if;
  end loop;
end
$$;
revoke all on function public.biz_write_kiosk_contacts(uuid, jsonb) from public, anon;
grant execute on function public.biz_write_kiosk_contacts(uuid, jsonb) to authenticated, service_role;
