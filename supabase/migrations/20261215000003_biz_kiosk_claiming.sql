-- Kiosk rows come from the kiosks themselves (written by the service role) and from the seed;
-- an organisation claims one that is waiting. A signed-in user cannot create a kiosk row: a
-- mistyped code would otherwise become a phantom kiosk reported as claimed, and a code could
-- be taken before its kiosk registers.

-- Refused with the claim's own words rather than the generic row-level-security text, since
-- the insert a user attempts is a claim of a code no kiosk is waiting with.
create or replace function biz_private.refuse_user_kiosk_insert() returns trigger
language plpgsql set search_path = '' as $$
begin
  if current_user in ('anon', 'authenticated') then
    raise exception 'No kiosk is waiting for this claim code' using errcode = 'P0001';
  end if;
  return new;
end
$$;
create trigger biz_kiosks_registered_by_kiosks before insert on public.biz_kiosks
  for each row execute function biz_private.refuse_user_kiosk_insert();
drop policy biz_kiosks_admin_insert on public.biz_kiosks;

-- Claims the waiting kiosk that shows p_claim_code for p_org, labels it (an empty label keeps
-- the one it has) and clears what it was programmed with before. The organisation's own kiosk
-- can be claimed again to relabel it. An unknown code and a code that another organisation
-- holds are refused alike, so that a claim does not tell which codes exist.
create or replace function public.biz_claim_kiosk(
  p_claim_code text, p_org uuid, p_label text default '', p_unit_type text default 'pad')
returns public.biz_kiosks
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

  -- Locked, so that of two organisations claiming one kiosk at once the second sees the first.
  select * into v_kiosk from public.biz_kiosks k where k.claim_code = v_code for update;
  if not found or (v_kiosk.org_id is not null and v_kiosk.org_id <> p_org) then
    raise exception 'No kiosk is waiting for this claim code' using errcode = 'P0001';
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
  return v_kiosk;
end
$$;
