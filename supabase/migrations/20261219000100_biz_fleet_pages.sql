-- The fleet read a page at a time, filtered and ordered where the kiosks are. Each row carries
-- its sort keys, never null, so that a page continues exactly after the row that ended the one
-- before, ties and never-seen kiosks included:
--   name_missing  1 when the kiosk has no name to show (its label, else its claim code, empty)
--   name_key      that name in lower case
--   seen_key      last_seen_at; a kiosk never seen sorts as seen at -infinity
-- The kiosks' row-level security comes down to owners and admins of the organisation: the
-- caller is checked once here.
create or replace function public.biz_fleet_page(p_org uuid)
returns table (id uuid, org_id uuid, claim_code text, label text, unit_type text, status text,
               playlist_json jsonb, last_seen_at timestamptz, programmed_at timestamptz,
               created_at timestamptz, name_missing integer, name_key text, seen_key timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
  select k.id, k.org_id, k.claim_code, k.label, k.unit_type, k.status, k.playlist_json,
         k.last_seen_at, k.programmed_at, k.created_at,
         case when coalesce(k.label, k.claim_code, '') = '' then 1 else 0 end,
         lower(coalesce(k.label, k.claim_code, '')),
         coalesce(k.last_seen_at, '-infinity'::timestamptz)
  from public.biz_kiosks k
  where k.org_id = p_org;
end
$$;
revoke all on function public.biz_fleet_page(uuid) from public, anon;
grant execute on function public.biz_fleet_page(uuid) to authenticated, service_role;

-- The whole fleet's count line at the console's instant p_now, by the console's presence rules
-- in whole seconds: online when seen at most 300 s before p_now (or after it), offline over an
-- hour when never seen or seen more than 3,600 s before.
create or replace function public.biz_fleet_counts(p_org uuid, p_now timestamptz)
returns table (kiosks bigint, online bigint, offline_over_an_hour bigint)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
  select count(*),
         count(*) filter (where k.last_seen_at is not null
                            and p_now - k.last_seen_at < interval '301 seconds'),
         count(*) filter (where k.last_seen_at is null
                            or p_now - k.last_seen_at >= interval '3601 seconds')
  from public.biz_kiosks k
  where k.org_id = p_org;
end
$$;
revoke all on function public.biz_fleet_counts(uuid, timestamptz) from public, anon;
grant execute on function public.biz_fleet_counts(uuid, timestamptz) to authenticated, service_role;
