-- Remote procedures of the console, and the termination that only the
-- biz-terminate-member function may call.

-- The organisation's members with their e-mail addresses, for its owners and admins only.
create or replace function public.biz_org_roster(p_org uuid)
returns table (user_id uuid, email text, role text, status text, created_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  return query
    select m.user_id, u.email::text, m.role, m.status, m.created_at
    from public.biz_memberships m
    left join auth.users u on u.id = m.user_id
    where m.org_id = p_org
    order by m.created_at, u.email;
end
$$;
revoke all on function public.biz_org_roster(uuid) from public, anon;
grant execute on function public.biz_org_roster(uuid) to authenticated, service_role;

-- Claims the kiosk that shows p_claim_code for p_org: an unclaimed kiosk or one the
-- organisation already holds is (re)labelled and marked claimed; an unknown code creates the
-- kiosk. A code that another organisation holds is refused.
create or replace function public.biz_claim_kiosk(
  p_claim_code text, p_org uuid, p_label text default '', p_unit_type text default 'pad')
returns public.biz_kiosks
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_code text := btrim(coalesce(p_claim_code, ''));
  v_label text := btrim(coalesce(p_label, ''));
  v_kiosk public.biz_kiosks;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  if v_code = '' then
    raise exception 'Claim code required' using errcode = '22023';
  end if;

  select * into v_kiosk from public.biz_kiosks k where k.claim_code = v_code for update;
  if found and v_kiosk.org_id is not null and v_kiosk.org_id <> p_org then
    raise exception 'This kiosk is claimed by another organisation' using errcode = 'PT409';
  end if;

  if found then
    update public.biz_kiosks k
       set org_id = p_org,
           status = 'claimed',
           label = case when v_label <> '' then v_label else k.label end,
           unit_type = coalesce(nullif(btrim(p_unit_type), ''), k.unit_type)
     where k.id = v_kiosk.id
    returning * into v_kiosk;
  else
    insert into public.biz_kiosks (org_id, claim_code, label, unit_type, status)
    values (p_org, v_code, v_label, coalesce(nullif(btrim(p_unit_type), ''), 'pad'), 'claimed')
    returning * into v_kiosk;
  end if;
  return v_kiosk;
end
$$;
revoke all on function public.biz_claim_kiosk(text, uuid, text, text) from public, anon;
grant execute on function public.biz_claim_kiosk(text, uuid, text, text) to authenticated, service_role;

-- Terminates p_user's membership of p_org on behalf of p_actor: the membership is disabled,
-- every session of the user ends (which revokes their refresh tokens), and when the user has
-- no other active membership their sign-in is refused from now on. A member of several
-- organisations keeps signing in to the others: one organisation's administrators cannot lock
-- a person out of an organisation they do not run.
-- Only the service role may call this; the function that does checks the caller's token, and
-- the rules are checked here again so that no caller can skip them.
create or replace function public.biz_terminate_member(p_org uuid, p_user uuid, p_actor uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_actor_role text;
  v_target public.biz_memberships;
  v_banned boolean := false;
  v_sessions integer;
begin
  select m.role into v_actor_role from public.biz_memberships m
   where m.org_id = p_org and m.user_id = p_actor and m.status = 'active'
     and m.role in ('owner', 'admin');
  if v_actor_role is null then
    raise exception 'Admin required' using errcode = 'PT403';
  end if;
  if p_user = p_actor then
    raise exception 'You cannot terminate yourself' using errcode = 'PT400';
  end if;
  select * into v_target from public.biz_memberships m
   where m.org_id = p_org and m.user_id = p_user for update;
  if not found then
    raise exception 'Not a member of this organisation' using errcode = 'PT404';
  end if;
  if v_target.role = 'owner' and v_actor_role <> 'owner' then
    raise exception 'Only an owner can terminate an owner' using errcode = 'PT403';
  end if;
  if v_target.role = 'owner' and v_target.status = 'active' and not exists (
       select 1 from public.biz_memberships m
        where m.org_id = p_org and m.user_id <> p_user and m.role = 'owner' and m.status = 'active') then
    raise exception 'Cannot terminate the last owner' using errcode = 'PT409';
  end if;

  update public.biz_memberships set status = 'disabled' where id = v_target.id;

  if not exists (select 1 from public.biz_memberships m
                  where m.user_id = p_user and m.status = 'active') then
    update auth.users set banned_until = 'infinity', updated_at = now() where id = p_user;
    v_banned := true;
  end if;
  delete from auth.sessions s where s.user_id = p_user;
  get diagnostics v_sessions = row_count;

  return jsonb_build_object('org_id', p_org, 'user_id', p_user, 'status', 'disabled',
                            'sign_in_refused', v_banned, 'sessions_revoked', v_sessions);
end
$$;
revoke all on function public.biz_terminate_member(uuid, uuid, uuid) from public, anon, authenticated;
grant execute on function public.biz_terminate_member(uuid, uuid, uuid) to service_role;
