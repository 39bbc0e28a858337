-- Single writes that a retry may send twice: claiming and programming a kiosk, terminating a
-- member. A client that lost the answer (a dropped connection, a gateway that gave up) sends the
-- same request again with the key it chose for the user's action; a key seen in the last day
-- answers what its first call answered and writes nothing. Keys share the batches' ledger.

-- As biz_claim_kiosk(p_claim_code, p_org, p_label, p_unit_type), once per request key. A missed
-- code is answered (status 400) and recorded as such, so a repeat does not count a second miss.
create function public.biz_claim_kiosk(
  p_claim_code text, p_org uuid, p_label text, p_unit_type text, p_request_key uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_request_key);
  if v_result is null then
    v_result := jsonb_build_object(
      'row', public.biz_claim_kiosk(p_claim_code, p_org, p_label, p_unit_type),
      'status', nullif(current_setting('response.status', true), ''));
    perform biz_private.record_batch(p_org, p_request_key, v_result);
  end if;
  if v_result ->> 'status' is not null then
    perform set_config('response.status', v_result ->> 'status', true);
  end if;
  return v_result -> 'row';
end
$$;
revoke all on function public.biz_claim_kiosk(text, uuid, text, text, uuid) from public, anon;
grant execute on function public.biz_claim_kiosk(text, uuid, text, text, uuid) to authenticated, service_role;

-- Programs a kiosk of p_org with p_playlist (status "programmed", no template or event), once
-- per request key: the id of the kiosk, or null when p_org holds no kiosk p_kiosk.
create function public.biz_program_kiosk(p_org uuid, p_kiosk uuid, p_playlist jsonb, p_request_key uuid)
returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
  v_id uuid;
begin
  if not biz_private.is_admin(p_org) then
    raise exception 'Admin of the organisation required' using errcode = '42501';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_request_key);
  if v_result is null then
    update public.biz_kiosks k
       set programmed_template_id = null,
           programmed_event_id = null,
           playlist_json = p_playlist,
           status = 'programmed',
           last_seen_at = now()
     where k.id = p_kiosk and k.org_id = p_org
    returning k.id into v_id;
    v_result := jsonb_build_object('id', v_id);
    perform biz_private.record_batch(p_org, p_request_key, v_result);
  end if;
  return (v_result ->> 'id')::uuid;
end
$$;
revoke all on function public.biz_program_kiosk(uuid, uuid, jsonb, uuid) from public, anon;
grant execute on function public.biz_program_kiosk(uuid, uuid, jsonb, uuid) to authenticated, service_role;

-- As biz_terminate_member(p_org, p_user, p_actor), once per request key: a resent request meets
-- its first arrival's answer rather than "Member already terminated". Refusals roll back and are
-- not recorded, so a repeat is refused again. Only the service role may call it.
create function public.biz_terminate_member(p_org uuid, p_user uuid, p_actor uuid, p_request_key uuid)
returns jsonb
language plpgsql volatile security definer set search_path = '' as $$
declare
  v_result jsonb;
begin
  if not exists (select 1 from public.biz_memberships m
                  where m.org_id = p_org and m.user_id = p_actor and m.status = 'active'
                    and m.role in ('owner', 'admin')) then
    raise exception 'Admin required' using errcode = 'PT403';
  end if;
  v_result := biz_private.recorded_batch(p_org, p_request_key);
  if v_result is null then
    v_result := public.biz_terminate_member(p_org, p_user, p_actor);
    perform biz_private.record_batch(p_org, p_request_key, v_result);
  end if;
  return v_result;
end
$$;
revoke all on function public.biz_terminate_member(uuid, uuid, uuid, uuid) from public, anon, authenticated;
grant execute on function public.biz_terminate_member(uuid, uuid, uuid, uuid) to service_role;
