-- Claim codes cannot be swept. A kiosk registering without a code of its own gets eight random
-- characters from an alphabet without look-alikes (no 0/O, 1/I); codes kiosks already show stay
-- valid. An organisation's failed claims are budgeted: after 10 within an hour its claims are
-- refused with 429 until the hour has passed.

create or replace function biz_private.new_claim_code() returns text
language plpgsql volatile set search_path = '' as $$
declare
  v_alphabet constant text := '23456789ABCDEFGHJKLMNPQRSTUVWXYZ'; -- 32 letters: no modulo bias
  v_bytes bytea := extensions.gen_random_bytes(8);
  v_code text := '';
begin
  for i in 0..7 loop
    v_code := v_code || substr(v_alphabet, 1 + get_byte(v_bytes, i) % 32, 1);
    if i = 3 then
      v_code := v_code || '-';
    end if;
  end loop;
  return v_code;
end
$$;
alter table public.biz_kiosks alter column claim_code set default biz_private.new_claim_code();

create table biz_private.claim_failures (
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  failed_at timestamptz not null default now()
);
create index claim_failures_org_id_failed_at_idx on biz_private.claim_failures (org_id, failed_at);

-- As before, plus the budget. A miss must be remembered although the claim fails, so it is not
-- raised (which would roll the record back): the call commits and answers 400 with the error
-- body through response.status. Returns the claimed kiosk's row as an object.
drop function public.biz_claim_kiosk(text, uuid, text, text);
create function public.biz_claim_kiosk(
  p_claim_code text, p_org uuid, p_label text default '', p_unit_type text default 'pad')
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_code text := btrim(coalesce(p_claim_code, ''));
  v_label text := btrim(coalesce(p_label, ''));
  v_unit_type text := nullif(btrim(coalesce(p_unit_type, '')), '');
  v_kiosk public.biz_kiosks;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if v_code = '' then
    raise exception 'Claim code required' using errcode = '22023';
  end if;

  -- One organisation's claims take turns, so that parallel requests cannot overdraw the budget.
  perform pg_advisory_xact_lock(hashtext('biz_claim_kiosk'), hashtext(p_org::text));
  delete from biz_private.claim_failures f where f.failed_at <= now() - interval '1 hour';
  if (select count(*) from biz_private.claim_failures f where f.org_id = p_org) >= 10 then
    raise exception 'Too many claim attempts; try again later' using errcode = 'PT429';
  end if;

  -- Locked, so that of two organisations claiming one kiosk at once the second sees the first.
  select * into v_kiosk from public.biz_kiosks k where k.claim_code = v_code for update;
  if not found or (v_kiosk.org_id is not null and v_kiosk.org_id <> p_org) then
    insert into biz_private.claim_failures (org_id) values (p_org);
    perform set_config('response.status', '400', true);
    return jsonb_build_object('code', 'P0001', 'details', null, 'hint', null,
                              'message', 'No kiosk is waiting for this claim code');
  end if;

  if v_kiosk.org_id is null then
    update public.biz_kiosks k
       set org_id = p_org,
           status = 'claimed',
           label = case when v_label <> '' then v_label else k.label end,
           unit_type = coalesce(v_unit_type, k.unit_type),
           playlist_json = null,
           programmed_template_id = null,
           programmed_event_id = null
     where k.id = v_kiosk.id
    returning * into v_kiosk;
  else
    update public.biz_kiosks k
       set status = 'claimed',
           label = case when v_label <> '' then v_label else k.label end,
           unit_type = coalesce(v_unit_type, k.unit_type)
     where k.id = v_kiosk.id
    returning * into v_kiosk;
  end if;
  return to_jsonb(v_kiosk);
end
$$;
revoke all on function public.biz_claim_kiosk(text, uuid, text, text) from public, anon;
grant execute on function public.biz_claim_kiosk(text, uuid, text, text) to authenticated, service_role;
