-- Checks that read other rows lock what they read. Two owners demoting each other at once each
-- saw the other still an owner and left the organisation without one; two organisations
-- terminating the same person at once each saw the other membership still active and neither
-- refused the sign-in.

-- Changes to an organisation's owners take turns on the organisation's row: the second one
-- waits for the first to commit and then checks against its outcome. (No-key-update does not
-- hold up inserts that merely refer to the organisation.)
create or replace function biz_private.guard_membership_change() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  new.updated_at := now();
  if (old.role = 'owner' or new.role = 'owner')
     and (new.role is distinct from old.role or new.status is distinct from old.status) then
    perform 1 from public.biz_organizations o where o.id = old.org_id for no key update;
    if auth.uid() is not null and not biz_private.is_owner(old.org_id) then
      raise exception 'Only an owner can change an owner''s membership' using errcode = '42501';
    end if;
    if old.role = 'owner' and old.status = 'active'
       and (new.role <> 'owner' or new.status <> 'active')
       and not exists (
         select 1 from public.biz_memberships m
         where m.org_id = old.org_id and m.id <> old.id and m.role = 'owner' and m.status = 'active') then
      raise exception 'An organisation needs an active owner' using errcode = 'PT409';
    end if;
  end if;
  return new;
end
$$;

-- Terminates p_user's membership of p_org on behalf of p_actor. The membership is disabled,
-- which already cuts the member off from this organisation (every read and write checks for an
-- active membership). Only when the member has no other active membership is their sign-in
-- refused and every session of theirs ended, revoking their refresh tokens; a member of
-- several organisations keeps signing in to the others, so one organisation's administrators
-- can neither lock out nor keep signing out a person whom another organisation still has.
-- Only the service role may call this; the function that does checks the caller's token, and
-- the rules are checked here again so that no caller can skip them.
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
    delete from auth.sessions s where s.user_id = p_user;
    get diagnostics v_sessions = row_count;
    v_banned := true;
  end if;

  return jsonb_build_object('org_id', p_org, 'user_id', p_user, 'status', 'disabled',
                            'sign_in_refused', v_banned, 'sessions_revoked', v_sessions);
end
$$;
