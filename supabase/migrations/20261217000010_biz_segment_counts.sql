-- The five CRM segments counted where the contacts are: over every contact and inbox item of
-- the organisation, not over the newest rows a client downloaded. The rules are the console's
-- own, exactly:
--   Offer responders  offers_opt_in is true
--   Kiosk walk-ins    source is exactly 'kiosk'
--   Waitlist/Mailing  the contact's bin is exactly that string: pack_json.bin when pack_json is
--                     an object and bin is present and not null (of any type), otherwise
--                     pack_json.answer.bin when answer is an object
--   Hot leads         inbox items whose qualification, lower-cased, contains 'hot' or is 'a'
-- The contacts' row-level security comes down to owners and admins of the organisation: the
-- caller is checked once here.
create or replace function public.biz_crm_segment_counts(p_org uuid)
returns table (contacts bigint, offer_responders bigint, kiosk_walk_ins bigint, waitlist bigint,
               mailing bigint, hot_leads bigint)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
  with binned as (
    select c.offers_opt_in, c.source,
           case
             when jsonb_typeof(c.pack_json) is distinct from 'object' then null
             when coalesce(jsonb_typeof(c.pack_json -> 'bin'), 'null') <> 'null' then c.pack_json -> 'bin'
             when jsonb_typeof(c.pack_json -> 'answer') = 'object' then c.pack_json -> 'answer' -> 'bin'
           end as bin
    from public.biz_contacts c
    where c.org_id = p_org
  )
  select count(*),
         count(*) filter (where b.offers_opt_in),
         count(*) filter (where b.source = 'kiosk'),
         count(*) filter (where b.bin = '"waitlist"'::jsonb),
         count(*) filter (where b.bin = '"mailing"'::jsonb),
         (select count(*) from public.biz_inbox_items i
          where i.org_id = p_org
            and (strpos(lower(i.qualification), 'hot') > 0 or lower(i.qualification) = 'a'))
  from binned b;
end
$$;
revoke all on function public.biz_crm_segment_counts(uuid) from public, anon;
grant execute on function public.biz_crm_segment_counts(uuid) to authenticated, service_role;
