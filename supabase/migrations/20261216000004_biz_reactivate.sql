-- Reactivating a member: the way back from a roster deactivation or a termination. It needs a
-- free seat, makes the membership active again and lifts the sign-in ban that this
-- organisation's termination set, unless another organisation's termination still holds one.

-- Which organisations' terminations hold a user's sign-in ban. A ban set otherwise (by hand in
-- the dashboard, or by a termination before this table existed) is nobody's to lift here.
create table biz_private.termination_bans (
  user_id uuid not null references auth.users (id) on delete cascade,
  org_id uuid not null references public.biz_organizations (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (user_id, org_id)
);

-- As before; a ban it sets is recorded as this organisation's.
create or replace function public.biz_terminate_member(p_org uuid, p_user uuid, p_actor uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_actor_role text;
  v_target public.biz_memberships;
  v_banned boolean := false;
  v_sessions integer := 0;
begin
  -- Every membership of the member, locked in one order: a termination elsewhere at the same
  -- time waits and then sees this one's outcome. The organisation's row next, in the order the
  -- membership guard takes it, so that owner changes take turns.
  perform 1 from public.biz_memberships m where m.user_id = p_user order by m.id for update;
  perform 1 from public.biz_organizations o where o.id = p_org for no key update;

  select m.role into v_actor_role from public.biz_memberships m
   where m.org_id = p_org and m.user_id = p_actor and m.status = 'active'
     and m.role in ('owner', 'admin');
  if v_actor_role is null then
    raise exception 'Admin required' using errcode = 'PT403';
  end if;
  if p_user = p_actor then
    raise exception 'You cannot terminate yourself' using errcode = 'PT400';
  end if;
  select * into v_target from public.biz_memberships m where m.org_id = p_org and m.user_id = p_user;
  if not found then
    raise exception 'Not a member of this organisation' using errcode = 'PT404';
  end if;
  if v_target.status <> 'active' then
    raise exception 'Member already terminated' using errcode = 'PT409';
  end if;
  if v_target.role = 'owner' and v_actor_role <> 'owner' then
    raise exception 'Only an owner can terminate an owner' using errcode = 'PT403';
  end if;
  if v_target.role = 'owner' and not exists (
       select 1 from public.biz_memberships m
        where m.org_id = p_org and m.user_id <> p_user and m.role = 'owner' and m.status = 'active') then
    raise exception 'Cannot terminate the last owner' using errcode = 'PT409';
  end if;

  update public.biz_memberships set status = 'disabled' where id = v_target.id;

  if not exists (select 1 from public.biz_memberships m
                  where m.user_id = p_user and m.status = 'active') then
    update auth.users set banned_until = 'infinity', updated_at = now() where id = p_user;
    insert into biz_private.termination_bans (user_id, org_id) values (p_user, p_org)
      on conflict do nothing;
    delete from auth.sessions s where s.user_id = p_user;
    get diagnostics v_sessions = row_count;
    v_banned := true;
  end if;

  return jsonb_build_object('org_id', p_org, 'user_id', p_user, 'status', 'disabled',
                            'sign_in_refused', v_banned, 'sessions_revoked', v_sessions);
end
$$;

-- Reactivates p_user's disabled membership of p_org for the signed-in owner or admin. Owner
-- memberships stay the owners' business (the membership guard refuses an admin). Seats are
-- counted under the organisation's lock, so that two reactivations cannot both take the last one.
create or replace function public.biz_reactivate_member(p_org uuid, p_user uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_target public.biz_memberships;
  v_seats integer;
  v_held boolean;
  v_restored boolean := false;
begin
  -- The member's memberships, then the organisation: the order termination takes them in.
  perform 1 from public.biz_memberships m where m.user_id = p_user order by m.id for update;
  select o.seat_limit into v_seats from public.biz_organizations o where o.id = p_org for no key update;

  if not biz_private.is_admin(p_org) then
    raise exception 'Admin required' using errcode = 'PT403';
  end if;
  select * into v_target from public.biz_memberships m where m.org_id = p_org and m.user_id = p_user;
  if not found then
    raise exception 'Not a member of this organisation' using errcode = 'PT404';
  end if;
  if v_target.status = 'active' then
    raise exception 'Member is already active' using errcode = 'PT409';
  end if;
  if (select count(*) from public.biz_memberships m where m.org_id = p_org and m.status = 'active')
     >= v_seats then
    raise exception 'No free seat: raise the plan''s seat limit' using errcode = 'PT409';
  end if;

  update public.biz_memberships set status = 'active' where id = v_target.id;

  delete from biz_private.termination_bans b where b.user_id = p_user and b.org_id = p_org;
  v_held := found;
  if v_held and not exists (select 1 from biz_private.termination_bans b where b.user_id = p_user) then
    update auth.users set banned_until = null, updated_at = now() where id = p_user;
    v_restored := true;
  end if;

  return jsonb_build_object('org_id', p_org, 'user_id', p_user, 'status', 'active',
                            'sign_in_restored', v_restored);
end
$$;
revoke all on function public.biz_reactivate_member(uuid, uuid) from public, anon;
grant execute on function public.biz_reactivate_member(uuid, uuid) to authenticated, service_role;
