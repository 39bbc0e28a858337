-- A kiosk's claim code is the kiosk's own: signed-in users change what a kiosk shows and how it
-- is labelled, never its code. Renaming one's own kiosk to a code that a kiosk has not yet
-- registered would squat that code.
revoke update on public.biz_kiosks from authenticated;
grant update (org_id, label, unit_type, status, programmed_template_id, programmed_event_id,
              playlist_json, last_seen_at)
  on public.biz_kiosks to authenticated;
