-- Pending invitations are read newest first in keyset pages (created_at, then id); the seat
-- line counts all of them, so the count is asked here rather than taken from a loaded page.
create index biz_invites_org_id_created_at_idx on public.biz_invites (org_id, created_at desc, id desc);

-- The organisation's invitations that are neither accepted nor expired. Invitations are shown
-- to owners and admins only: the caller is checked once here.
create or replace function public.biz_pending_invite_count(p_org uuid)
returns bigint
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return (select count(*) from public.biz_invites i
          where i.org_id = p_org and i.accepted_at is null and i.expires_at > now());
end
$$;
revoke all on function public.biz_pending_invite_count(uuid) from public, anon;
grant execute on function public.biz_pending_invite_count(uuid) to authenticated, service_role;
