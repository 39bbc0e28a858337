-- The rep scoreboard counted where the rows are, by the console's own rules, exactly:
--   shares      the organisation's newest 2000 share-audit rows (created_at, then id, newest
--               first), counted per actor_user_id
--   follow-ups  every meeting request (actor_user_id) and inbox item (owner_user_id) of the
--               organisation, counted per member
-- A missing member id counts under the null actor. first_met numbers the members in the order
-- the console meets them when it reads the rows itself: members with shares by their newest
-- share, then members with follow-ups only, meeting requests before inbox items, each oldest
-- first. The console ranks by share count and keeps that order among equal counts.
create or replace function public.biz_scoreboard_counts(p_org uuid)
returns table (actor uuid, share_count bigint, follow_up_count bigint, first_met bigint)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
  with shares as (
    select a.actor_user_id as member,
           row_number() over (order by a.created_at desc, a.id desc) as pos
    from public.biz_share_audit a
    where a.org_id = p_org
    order by a.created_at desc, a.id desc
    limit 2000
  ),
  follow_ups as (
    select f.member, row_number() over (order by f.source, f.created_at, f.id) as pos
    from (select r.actor_user_id as member, 1 as source, r.created_at, r.id
          from public.biz_meeting_requests r
          where r.org_id = p_org
          union all
          select i.owner_user_id, 2, i.created_at, i.id
          from public.biz_inbox_items i
          where i.org_id = p_org) f
  ),
  counted as (
    select s.member, count(*) as shares, 0::bigint as follow_ups, min(s.pos) as first_share,
           null::bigint as first_follow_up
    from shares s
    group by s.member
    union all
    select u.member, 0::bigint, count(*), null::bigint, min(u.pos)
    from follow_ups u
    group by u.member
  )
  select c.member, sum(c.shares)::bigint, sum(c.follow_ups)::bigint,
         row_number() over (order by min(c.first_share) nulls last, min(c.first_follow_up))
  from counted c
  group by c.member
  order by 4;
end
$$;
revoke all on function public.biz_scoreboard_counts(uuid) from public, anon;
grant execute on function public.biz_scoreboard_counts(uuid) to authenticated, service_role;
